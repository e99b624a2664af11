#pragma once
// A certificate authority made for a test in its folder, and server certificates it signs.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace welmo::testing {

// A certificate authority made for the test, and a server certificate it signs for `names`.
struct TestCA {
    std::string dir;

    explicit TestCA(std::string dir) : dir(std::move(dir)) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out "
            "ca.pem "
            "-days 2 -subj /CN=Welmo-Test-CA");
    }

    void run(const std::string& command) const {
        std::string line = "cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // (certificate file, key file)
    std::pair<std::string, std::string> serverCertificate(const std::string& name,
                                                          const std::string& altNames) const {
        run("printf 'subjectAltName=" + altNames + "\\nbasicConstraints=CA:FALSE\\n' > " + name + ".ext");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj /CN=" + name);
        run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " +
            name + ".pem -extfile " + name + ".ext");
        return {dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    }
    std::string file() const { return dir + "/ca.pem"; }
};

} // namespace welmo::testing
