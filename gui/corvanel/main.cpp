#include "gui/corvanel/startup.h"

int main(int argc, char** argv) { return start_corvanel(argc, argv); }
