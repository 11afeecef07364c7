// The updater program's entry point.
#include "updt_main.h"

int main(int argc, char **argv)
{
    return UPDTMain(argc, argv);
}
