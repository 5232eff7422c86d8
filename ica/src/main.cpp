// The Image Capture module program; Image Capture's module host runs inside it.
#include "ModuleCallbacks.h"

int main(int argc, char** argv) {
    return velmora::ica::moduleMain(argc, argv);
}
