// The process entry: everything happens in run(), which ends the process.
#include "lib/app.hpp"

int main() {
    solvari_lib::run();
}
