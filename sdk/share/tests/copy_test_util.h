// Shared by the tests of copies and share moves: two ext4 volumes, which
// keep the SMB bits and creation times, with the stand-ins copies call on.
#pragma once

#include <gtest/gtest.h>

#include "ea_test_util.h"
#include "smb_attr_stand_in.h"
#include "terv_copy.h"
#include "txm_stand_in.h"

namespace copytest {

class TwoVolumesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(volume1_.ok());
        ASSERT_TRUE(volume2_.ok());
        txmtest::PlaceStandIn(TERV_ACL_TOOL);
    }

    eatest::Ext4Volume volume1_{"/volume1"};
    eatest::Ext4Volume volume2_{"/volume2"};
    SmbAttrStandIn smb_;
};

}  // namespace copytest
