// Expansion units in the sandbox: SCSI hosts with information files in the
// fake sysfs tree, GPIO files as register models, and a hardware-control
// device that says units are supported.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "device_fakes.h"
#include "terv_ebox.h"
#include "txm_test.h"

class EBoxTest : public testing::Test {
protected:
    using Keys = std::map<std::string, std::string>;

    void SetUp() override
    {
        bios_.On(0x80044B29, txmtest::FakeBiosDev::Reply(0, txmtest::Int32Bytes(1)));
    }

    static std::string HostDir(int hostNo) { return "/sys/class/scsi_host/host" + std::to_string(hostNo) + "/"; }
    static std::string GpioPath(int hostNo) { return HostDir(hostNo) + "terv_pm_gpio"; }

    // The information keys of a chip; deviceid 3726 (3xxx) or 9705.
    static Keys ChipKeys(const std::string &deviceId, const std::string &unique, const std::string &emid = "0",
                         const std::string &disks = "/dev/sdq,/dev/sdr")
    {
        return {{"vendorid", "0x1095"}, {"deviceid", deviceId}, {"EMID", emid},      {"Unique", unique},
                {"terv_device_list", disks}, {"error_handle", "no"}, {"sata_host", "1"}, {"port_no", "0"}};
    }

    // Writes the host's information file and puts a register model at its
    // GPIO path.
    void PlaceHost(int hostNo, const Keys &keys)
    {
        std::string text;
        for (const auto &[key, value] : keys) text += key + "=" + value + "\n";
        txmtest::WriteFile(HostDir(hostNo) + "terv_pm_info", text);
        auto family = keys.count("deviceid") && keys.at("deviceid").find("9705") != std::string::npos
                          ? txmtest::FakeEBoxGpio::Family::k9705
                          : txmtest::FakeEBoxGpio::Family::k3xxx;
        gpio_.AddChip(GpioPath(hostNo), family, hostNo);
    }

    // A chip handle of the host, freed with the test.
    EBOX_HANDLE *Chip(int hostNo)
    {
        handles_.push_back(std::make_unique<EBOX_HANDLE>());
        EBOX_HANDLE *h = handles_.back().get();
        EXPECT_EQ(TERVEBoxHandleGet(HostDir(hostNo).c_str(), h, hostNo), 1);
        return h;
    }

    txmtest::FakeBiosDev bios_;
    txmtest::FakeEBoxGpio gpio_;
    std::vector<std::unique_ptr<EBOX_HANDLE>> handles_;
};
