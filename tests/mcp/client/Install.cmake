# Installs the pinned MCP client into WORK from the lock file in SOURCE: `npm ci`, from npm's cache
# when it holds the packages.
if(NOT NPM OR NOT EXISTS "${NPM}")
  message(FATAL_ERROR "npm is missing: scripts/install-deps installs Debian's nodejs and npm")
endif()
file(MAKE_DIRECTORY "${WORK}")
foreach(name package.json package-lock.json client.mjs overloaded-status.json)
  configure_file("${SOURCE}/${name}" "${WORK}/${name}" COPYONLY)
endforeach()
execute_process(COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  # Only a registry out of reach skips the client's test; any other failure is one.
  execute_process(COMMAND "${NPM}" ping --loglevel=error RESULT_VARIABLE reachable OUTPUT_QUIET ERROR_QUIET
    TIMEOUT 60)
  if(NOT reachable EQUAL 0)
    file(REMOVE_RECURSE "${WORK}/node_modules")
    message(NOTICE "skipped: the npm registry cannot be reached, so the MCP SDK client is not installed")
    return()
  endif()
  message(FATAL_ERROR "npm ci failed (${result})")
endif()
