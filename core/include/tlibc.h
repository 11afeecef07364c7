// The core utility library.
#pragma once

#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_section.h"
#include "tlibc_file_stat.h"
#include "tlibc_file_util.h"
#include "tlibc_mresult.h"
#include "tlibc_proc.h"
#include "tlibc_szhash.h"
#include "tlibc_base64.h"
#include "tlibc_str_crypt.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "tlibc_unicode.h"
#include "tlibc_bdb.h"
