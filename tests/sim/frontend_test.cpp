// The simulator programs' front end: the option parser over kbsim-uhid's
// table (the device options and its own), and the device side that both
// programs put on their bus: stalls, generations, trace and dump.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_frontend.h"
#include "sim/uhid/uhid_options.h"
#include "tests/platform/temp_dir.h"

namespace kbt::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::string>;

// Every field, so that a row shows any field the parser set wrongly.
std::string Describe(const UhidOptions& o) {
  // Every field goes, in a fixed order, into one line. Two options therefore compare equal only
  // when each listed field matches, and a failing row shows both lines side by side.
  std::ostringstream s;
  s << "enum-delay " << o.enumDelayMs << ", unplug " << o.unplugAt << " in " << o.inEntry
    << ", replug " << o.replugMs << ", leave " << o.leaveMs << ", stall " << o.stallAt << " in "
    << o.stallInEntry << ", update-mode " << o.updateMode << ", trace '" << o.tracePath
    << "', dump '" << o.dumpPath << "', phys '" << o.phys << "', quiet " << o.quiet;
  return s.str();
}

TEST(SimFrontendOptions, ParseIntTakesOnlyZeroToAMillion) {
  const struct {
    const char* text;
    bool ok;
    int value;
  } rows[] = {{"0", true, 0},        {"1000000", true, 1000000},
              {"1000001", false, 0}, {"-1", false, 0},
              {"", false, 0},        {"12ms", false, 0},
              {"0x10", false, 0},    {"99999999999999999999", false, 0}};
  for (const auto& row : rows) {
    // The value starts at -7 so the check below sees that refused text leaves the target as it
    // was.
    int value = -7;
    EXPECT_EQ(ParseInt(row.text, value), row.ok) << row.text;
    EXPECT_EQ(value, row.ok ? row.value : -7) << row.text;
  }
}

// Each accepted row states its expected result as changes to a default-constructed UhidOptions, so
// unchanged defaults need not be restated. Refused rows carry no function and are never compared.
TEST(SimFrontendOptions, UhidCommandLines) {
  const std::string phys56(56, 'p');
  const struct {
    Words args;
    bool ok;
    std::function<void(UhidOptions&)> expect;  // applied to the defaults
  } rows[] = {
      {{}, true, [](UhidOptions&) {}},
      // As the guest's scenarios start it.
      {{"--unplug-at", "6", "--in-entry", "2", "--stall-at", "5", "--stall-in-entry", "3",
        "--trace", "device-trace.txt"},
       true,
       [](UhidOptions& o) {
         // The comma operator chains the assignments into one statement.
         o.unplugAt = 6, o.inEntry = 2, o.stallAt = 5, o.stallInEntry = 3;
         o.tracePath = "device-trace.txt";
       }},
      {{"--update-mode", "--phys", "kbt-bench-1", "--dump", "k1.memory", "--quiet"},
       true,
       [](UhidOptions& o) {
         o.updateMode = o.quiet = true;
         o.phys = "kbt-bench-1", o.dumpPath = "k1.memory";
       }},
      {{"--enum-delay-ms", "1500", "--leave-ms", "0", "--replug-ms", "1000000"},
       true,
       [](UhidOptions& o) { o.enumDelayMs = 1500, o.leaveMs = 0, o.replugMs = 1000000; }},
      // The last of a repeated option counts.
      {{"--leave-ms", "5", "--leave-ms", "6"}, true, [](UhidOptions& o) { o.leaveMs = 6; }},
      // HID_PHYS: 56 bytes and "/inputN" fill its 64 with the NUL.
      {{"--phys", phys56}, true, [&](UhidOptions& o) { o.phys = phys56; }},
      {{"--phys", phys56 + "p"}, false, nullptr},
      {{"--phys", ""}, false, nullptr},
      {{"--trace"}, false, nullptr},
      {{"--dump", ""}, false, nullptr},
      {{"--unplug-at"}, false, nullptr},
      {{"--unplug-at", "-1"}, false, nullptr},
      {{"--stall-at", "5x"}, false, nullptr},
      {{"--leave-ms", "1000001"}, false, nullptr},
      {{"--bogus"}, false, nullptr},
      {{"--quiet", "stray"}, false, nullptr},
      // kbsim-usbip's own options are not kbsim-uhid's.
      {{"--serial", "HK0001"}, false, nullptr},
      {{"--return-ms", "500"}, false, nullptr},
      {{"--port", "1"}, false, nullptr},
  };
  for (const auto& row : rows) {
    std::string line;
    // The arguments are joined with spaces to name the row in failure messages.
    for (const auto& w : row.args) line += w + " ";
    UhidOptions parsed;
    // ASSERT stops at the first row whose accept-or-refuse outcome is wrong.
    ASSERT_EQ(UhidOptionTable().Parse(row.args, parsed), row.ok) << line;
    if (!row.ok) continue;
    UhidOptions expected;
    row.expect(expected);
    EXPECT_EQ(Describe(parsed), Describe(expected)) << line;
  }
}

// Apply takes one option at index i and writes it into every target. On failure i and all targets
// stay as they were; here a.leaveMs keeps its default of 200. On success with an option that takes
// a value, i is left on the value (1 here), and both a and b get 7.
TEST(SimFrontendOptions, AFailedOptionLeavesItsTargetsAlone) {
  UhidOptions a, b;
  UhidOptions* const targets[] = {&a, &b};
  const Words args = {"--leave-ms", "x"};
  std::size_t i = 0;
  EXPECT_FALSE(UhidOptionTable().Apply(args, i, targets));
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(a.leaveMs, 200);
  const Words good = {"--leave-ms", "7", "--quiet"};
  EXPECT_TRUE(UhidOptionTable().Apply(good, i, targets));
  EXPECT_EQ(i, 1u);  // on the value: the caller's loop steps past it
  EXPECT_EQ(a.leaveMs, 7);
  EXPECT_EQ(b.leaveMs, 7);
}

// A front end over a temporary folder, with what it logged and said.
class SimFrontendTest : public ::testing::Test {
 protected:
  // The trace always goes into the case's own folder. The dump goes there only when the case gave
  // no dump path, which lets ADumpThatCannotBeWrittenSaysWhy keep its unwritable one. Log lines
  // collect in log_ and said lines in said_.
  void Start(DeviceOptions options) {
    options.tracePath = (dir_.path() / "trace.txt").string();
    if (options.dumpPath.empty()) options.dumpPath = (dir_.path() / "kb.memory").string();
    frontend_ = std::make_unique<SimFrontend>(
        options, [this](const std::string& t) { log_.push_back(t); },
        [this](const std::string& t) { said_.push_back(t); });
    std::string error;
    ASSERT_TRUE(frontend_->PowerOn({}, error)) << error;
    // Arriving is called under the front end's mutex with the model's current mode, as on the
    // device's first arrival.
    std::lock_guard guard(frontend_->Mutex());
    frontend_->Arriving(frontend_->Model().Mode());
  }
  // The generation defaults to 0, the first arrival's, so Set addresses the device as it was after
  // Start.
  ReportAnswer Set(SimInterface kind, Bytes report, unsigned generation = 0) {
    return frontend_->OnSet(kind, generation, report);
  }
  std::string TraceText() {
    std::ifstream in(dir_.path() / "trace.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test::TempDir dir_;
  std::vector<std::string> log_, said_;
  std::unique_ptr<SimFrontend> frontend_;
};

const Bytes kBegin{5, 0x45, 0x45, 0x45, 0x45, 0x45};
const Bytes kFinish{5, 0x55, 0x55, 0x55, 0x55, 0x55};
const Bytes kReadInfo{5, 0x52, 0x80, 0xFF, 8, 0};  // a read window on the information block

// With the stall armed at report 2, the get after kBegin is left unanswered and never reaches the
// model. The repeated request is answered as report 2. The trace still numbers each of the four
// exchanges, and a get answered None records only its first byte.
TEST_F(SimFrontendTest, StallLeavesOneReportUnansweredWithoutTheModelSeeingIt) {
  Start({.stallAt = 2, .stallInEntry = 0, .updateMode = true});
  EXPECT_EQ(Set(SimInterface::Command, kBegin), ReportAnswer::Accept);
  Bytes info{5, 0, 0, 0, 0, 0};
  EXPECT_EQ(frontend_->OnGet(SimInterface::Command, 0, info), ReportAnswer::None);
  // Not counted: the repeated report is report 2 again, and answered.
  EXPECT_EQ(Set(SimInterface::Command, kReadInfo), ReportAnswer::Accept);
  EXPECT_EQ(frontend_->OnGet(SimInterface::Command, 0, info), ReportAnswer::Accept);
  EXPECT_EQ(info, (Bytes{5, 0x72, 0x4B, 0x42, 0x10, 0x03}));
  EXPECT_EQ(TraceText(),
            "1 command set ok 05 45 45 45 45 45\n"
            "2 command get none 05\n"
            "3 command set ok 05 52 80 ff 08 00\n"
            "4 command get ok 05 72 4b 42 10 03\n");
  // Two log lines: one when the stall is armed at Start, one when report 2 is left unanswered.
  EXPECT_EQ(log_, (std::vector<std::string>{"armed: no answer to report 2",
                                            "leaves report 2 unanswered"}));
}

// With default options the device starts in normal mode. After these two vendor reports it leaves
// the bus; the leave raises the generation to 1. Return brings it back, and it arrives in update
// mode.
TEST_F(SimFrontendTest, RequestsOfAnEarlierArrivalFailWithoutReachingTheModel) {
  Start({});
  EXPECT_EQ(Set(SimInterface::NormalVendor, Bytes{5, 0x75, 0, 0, 0, 0}), ReportAnswer::Accept);
  EXPECT_EQ(Set(SimInterface::NormalVendor, Bytes{5, 0xAB, 0, 0, 0, 0}), ReportAnswer::Accept);
  std::unique_lock lock(frontend_->Mutex());
  BusChange change;
  ASSERT_TRUE(frontend_->WaitChange(lock, change));
  EXPECT_EQ(change.kind, BusChange::Kind::Leave);
  EXPECT_EQ(frontend_->Generation(), 1u);
  frontend_->Return(change);
  ASSERT_TRUE(frontend_->WaitChange(lock, change));
  EXPECT_EQ(change.kind, BusChange::Kind::Arrive);
  EXPECT_EQ(frontend_->Model().Mode(), SimMode::Update);
  // The mutex is released before the reports, as every other case sends them without holding it.
  lock.unlock();
  // A request stamped with generation 0 belongs to the earlier arrival, so it is refused and the
  // model's report count stays 0.
  EXPECT_EQ(Set(SimInterface::Command, kBegin, 0), ReportAnswer::Refuse);
  EXPECT_EQ(frontend_->Model().ReportCount(), 0);
  EXPECT_EQ(Set(SimInterface::Command, kBegin, 1), ReportAnswer::Accept);
  frontend_->Stop();
  lock.lock();
  // After Stop, WaitChange reports no change, and Pause returns false at once rather than waiting
  // 60000 ms.
  EXPECT_FALSE(frontend_->WaitChange(lock, change));
  EXPECT_FALSE(frontend_->Pause(lock, 60000));  // a stopped device does not wait
}

// The fault is armed at report 2, so the read-info report is refused and the device leaves with
// comesBack false. Program byte 0 is 0, so it returns in update mode. Arriving again in the same
// session does not re-arm, so the same reports under generation 1 are both accepted and the log
// holds a single arming line.
TEST_F(SimFrontendTest, UnplugFaultIsArmedOnceAndTheReplugIsSound) {
  Start({.unplugAt = 2, .inEntry = 0, .updateMode = true});
  frontend_->Model().Program()[0] = 0x00;  // no application: plugged in, it stays in update mode
  EXPECT_EQ(Set(SimInterface::Command, kBegin), ReportAnswer::Accept);
  EXPECT_EQ(Set(SimInterface::Command, kReadInfo), ReportAnswer::Refuse);
  std::unique_lock lock(frontend_->Mutex());
  BusChange change;
  ASSERT_TRUE(frontend_->WaitChange(lock, change));
  EXPECT_FALSE(change.comesBack);
  frontend_->Return(change);
  ASSERT_TRUE(frontend_->WaitChange(lock, change));
  ASSERT_EQ(change.mode, SimMode::Update);
  frontend_->Arriving(change.mode);  // the same session: not armed again
  lock.unlock();
  EXPECT_EQ(Set(SimInterface::Command, kBegin, 1), ReportAnswer::Accept);
  EXPECT_EQ(Set(SimInterface::Command, kReadInfo, 1), ReportAnswer::Accept);
  EXPECT_EQ(log_, std::vector<std::string>{"armed: leave the bus at report 2"});
}

// kFinish writes the dump, kSimProgramSize bytes with the program byte set before the update, and
// says exactly one line. rfind with position 0 checks that line's prefix.
TEST_F(SimFrontendTest, FinishWritesTheDumpAndSaysHowLongTheUpdateTook) {
  Start({.updateMode = true});
  frontend_->Model().Program()[0] = 0x02;
  EXPECT_EQ(Set(SimInterface::Command, kBegin), ReportAnswer::Accept);
  EXPECT_EQ(Set(SimInterface::Command, kFinish), ReportAnswer::Accept);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].rfind("update took ", 0), 0u) << said_[0];
  std::ifstream in(dir_.path() / "kb.memory", std::ios::binary);
  const Bytes dump{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(dump.size(), kSimProgramSize);
  EXPECT_EQ(dump[0], 0x02);
}

// WriteDump is called under the mutex. It fails on the missing folder and says "cannot write
// <path>: " followed by a non-empty reason.
TEST_F(SimFrontendTest, ADumpThatCannotBeWrittenSaysWhy) {
  const std::string path = (dir_.path() / "no-such-folder" / "kb.memory").string();
  Start({.dumpPath = path});
  std::lock_guard guard(frontend_->Mutex());
  EXPECT_FALSE(frontend_->WriteDump());
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].rfind("cannot write " + path + ": ", 0), 0u) << said_[0];
  EXPECT_GT(said_[0].size(), ("cannot write " + path + ": ").size());
}

// A non-zero program byte 0 powers on in normal mode and a zero byte in update mode. Byte 1 stays
// 0xFF, so the rest of the given program is kept as given.
TEST(SimFrontendPowerOn, ProgramByteZeroDecidesTheMode) {
  for (const std::uint8_t first : {std::uint8_t{0x00}, std::uint8_t{0x02}}) {
    SimFrontend frontend(
        {}, [](const std::string&) {}, [](const std::string&) {});
    Bytes program(kSimProgramSize, 0xFF);
    program[0] = first;
    std::string error;
    ASSERT_TRUE(frontend.PowerOn(program, error));
    EXPECT_EQ(frontend.Model().Mode(), first ? SimMode::Normal : SimMode::Update);
    EXPECT_EQ(frontend.Model().Program()[1], 0xFF);
  }
  // A trace path under a missing folder makes PowerOn fail with the path and a reason in error.
  // This instance has null callbacks.
  SimFrontend unwritable({.tracePath = "/no/such/folder/trace.txt"}, nullptr, nullptr);
  std::string error;
  EXPECT_FALSE(unwritable.PowerOn({}, error));
  EXPECT_EQ(error.rfind("cannot write /no/such/folder/trace.txt: ", 0), 0u) << error;
}

}  // namespace
}  // namespace kbt::sim
