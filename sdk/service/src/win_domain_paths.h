// Files and tools of the domain information and the domain lists.
#pragma once

#include <string>
#include <vector>

#include "win_tool_run.h"
#include "tlibc_tmp_names.h"

#define TERV_WBINFO_TOOL "/usr/terv/bin/wbinfo"
#define TERV_WIN_DOMAIN_INFO TERV_WIN_PRIVATE_DIR "domain_info"
#define TERV_WIN_DOMAIN_LIST TERV_WIN_PRIVATE_DIR "domain_list"
#define TERV_WIN_TRUST_DOMAIN_INFO TERV_WIN_PRIVATE_DIR "trust_domain_info"
#define TERV_WIN_PDC_IP TERV_WIN_PRIVATE_DIR "pdc_ip"
#define TERV_WIN_DOMAIN_USER_PREFIX TERV_WIN_PRIVATE_DIR "domain_user"
#define TERV_WIN_DOMAIN_GROUP_PREFIX TERV_WIN_PRIVATE_DIR "domain_group"
#define TERV_WIN_DOMAIN_USER_PID TLIBC_TMP_DOMAIN_USER_PID
#define TERV_WIN_DOMAIN_GROUP_PID TLIBC_TMP_DOMAIN_GROUP_PID

namespace terv_service {

// The lines of a text without their line ends ("\n" or "\r\n").
std::vector<std::string> TextLines(const std::string &text);

// True when the pid file names a process id above 0.
bool PidFileHoldsPid(const char *path);

// Overwrites a copy of a password before the string frees it.
struct SecretWipe {
    std::string &text;
    ~SecretWipe();
};

}  // namespace terv_service
