// Helpers shared by the service definition readers.
#pragma once

#include <cstddef>
#include <string>

// Copies at most fromSize bytes of the text (up to its NUL) into the field
// of `size` bytes, cut to fit and always terminated; null copies as "".
void ServiceConfCopyText(char *to, size_t size, const char *from, size_t fromSize);

// A section name the file reader takes as a service (letters, digits,
// "_", "-" and "."; the caller refuses an empty one).
bool ServiceConfGoodSectionName(const char *name);

// The text without leading and trailing blanks, tabs, CR and LF.
std::string ServiceConfTrim(const std::string &text);
