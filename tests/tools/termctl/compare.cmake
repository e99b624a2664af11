# Runs "termctl mirror 80x24 --chunk 1" on INPUT and compares its output with EXPECTED byte for byte.
execute_process(COMMAND ${TERMCTL} mirror 80x24 --chunk 1
  INPUT_FILE ${INPUT} OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "termctl failed: ${rc}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "snapshot differs:\n${actual}\nexpected:\n${expected}")
endif()
