// main() of a window test program: every test runs on the private display.
#include "xdisplay/XDisplay.h"

int main(int argc, char** argv) { return velmora::testing::runWithDisplay(argc, argv); }
