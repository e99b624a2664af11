// tovwelmo-fan-helper: the privileged fan helper daemon and its installer.
#include "Commands.hpp"

int main(int argc, char** argv) {
    return welmo::cli::runMain(welmo::fanhelper::helperTool(), argc, argv);
}
