// get_key_value FILE KEY: prints the value of a key of a key="value" file.
// Exits 0 when the key has a value, 1 when not, 2 for a wrong call.
#include <cstdio>
#include <string>

#include "tlibc_file_key_value.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "Usage: %s FILE KEY\n", argv[0]);
        return 2;
    }
    int need = TLIBCFileGetKeyValue(argv[1], argv[2], nullptr, 0, 0);
    if (need <= 0) return 1;
    std::string value(static_cast<size_t>(need), '\0');
    if (TLIBCFileGetKeyValue(argv[1], argv[2], value.data(), need, 0) != need) return 1;
    value.resize(static_cast<size_t>(need) - 1);
    printf("%s\n", value.c_str());
    return 0;
}
