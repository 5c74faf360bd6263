// The station's one options parser, as `kbupdate station` and the station
// windows call it: what each front takes, and what each refuses and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/station_options.h"

namespace kbt::test {
namespace {

using Args = std::vector<std::string>;
// Short names for the two fronts the parser serves. The same arguments can be taken by one front
// and refused by the other, as with --count and --json.
constexpr StationFront kCommand = StationFront::Command;
constexpr StationFront kWindow = StationFront::Window;

// On the command front every option is given both joined (--x=v) and apart (--x v). A repeated
// --port accumulates, and the one argument that is not an option becomes hex.
TEST(StationOptionsTest, EveryOptionIsTakenJoinedOrApart) {
  // --port appears twice here, once apart and once joined, so both forms must add to the same
  // list.
  const StationArguments a = ParseStationArguments(
      {"--log", "r.csv", "--db=host=db1 dbname=line", "--station-name", "Bench 2", "--port", "1-2",
       "--port=1-3", "--count", "5", "--json", "--bus-log=bus.txt", "fw.hex"},
      kCommand);
  // A refused parse sets an action other than Run. Streaming a.error shows why the parse failed.
  ASSERT_EQ(a.action, StationArguments::Action::Run) << a.error;
  const StationOptions& o = a.options;
  EXPECT_EQ(o.hex, "fw.hex");
  EXPECT_EQ(o.log, "r.csv");
  EXPECT_EQ(o.db, "host=db1 dbname=line");  // only the first '=' joins
  EXPECT_EQ(o.stationName, "Bench 2");
  // Both --port values are kept, in the order given, rather than the later one replacing the
  // earlier.
  EXPECT_EQ(o.ports, (Args{"1-2", "1-3"}));
  // The text "5" comes back as the integer 5.
  EXPECT_EQ(o.count, 5);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.busLog, "bus.txt");

  // An empty argument list on the window front is still a run. It uses defaults, since no firmware
  // file is required there.
  const StationArguments w = ParseStationArguments({}, kWindow);
  ASSERT_EQ(w.action, StationArguments::Action::Run) << w.error;
  EXPECT_EQ(w.options.log, "kbupdate-results.csv");
  EXPECT_EQ(w.options.hex, "");  // the window looks beside the program
  // A window cannot take --count (see WindowRefusesCount), so it always keeps 0.
  EXPECT_EQ(w.options.count, 0);
}

// A front's own options come back as given, in order, and are unknown to
// a front that does not add them.
TEST(StationOptionsTest, AFrontsOwnOptionsComeBackInOrder) {
  // --places is marked true and comes back with its value "4". --fast is marked false and comes
  // back with an empty value.
  const std::vector<StationFrontOption> demo = {{"--places", true}, {"--fast", false}};
  const StationArguments a =
      ParseStationArguments({"--places=4", "--fast", "--log", "r.csv"}, kWindow, demo);
  ASSERT_EQ(a.action, StationArguments::Action::Run) << a.error;
  using Pair = std::pair<std::string, std::string>;
  // own holds the front's options as name and value pairs in the order given. The shared --log
  // between them still goes to options.log, not to own.
  EXPECT_EQ(a.options.own, (std::vector<Pair>{{"--places", "4"}, {"--fast", ""}}));
  EXPECT_EQ(a.options.log, "r.csv");
  // rfind with position 0 tests that the error begins with this text. Without the demo list, the
  // same --places is unknown.
  EXPECT_EQ(
      ParseStationArguments({"--places", "4"}, kWindow).error.rfind("unknown option '--places'", 0),
      0u);
}

// One parse and the outcome expected from it.
struct Case {
  const char* name;
  StationFront front;
  Args args;
  // For Help and Version, saying is not checked at all.
  StationArguments::Action action;
  const char* saying;  // in the error; for Run, the FILE.hex taken
};

class StationOptionsCaseTest : public testing::TestWithParam<Case> {};

// Each case parses its arguments on its own front and compares the action, then the error text or
// the file taken.
TEST_P(StationOptionsCaseTest, AcceptedOrRefused) {
  const Case& c = GetParam();
  const StationArguments a = ParseStationArguments(c.args, c.front);
  EXPECT_EQ(a.action, c.action) << a.error;
  // For Error, saying need only appear somewhere in the message, so a case can quote just part of
  // it.
  if (c.action == StationArguments::Action::Error) {
    EXPECT_NE(a.error.find(c.saying), std::string::npos) << a.error;
  } else if (c.action == StationArguments::Action::Run) {
    // For Run, saying must equal the whole hex taken. For example, "-dash.hex" after "--" is taken
    // as the file, but alone it is refused.
    EXPECT_EQ(a.options.hex, c.saying);
  }
}

using A = StationArguments::Action;
// gtest builds each test name from the case's name field. Names must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fronts, StationOptionsCaseTest,
    testing::Values(
        // What the windows take as kbupdate station does.
        Case{"WindowTakesPortsAndBusLog",
             kWindow,
             {"--port", "sim-1", "--bus-log", "b.txt", "fw.hex"},
             A::Run,
             "fw.hex"},
        Case{"DashDashEndsTheOptions", kCommand, {"--", "-dash.hex"}, A::Run, "-dash.hex"},
        Case{"StandardInputIsAFileName", kCommand, {"-"}, A::Run, "-"},
        Case{"WindowHelp", kWindow, {"--log", "r.csv", "-h"}, A::Help, ""},
        Case{"WindowVersion", kWindow, {"-V"}, A::Version, ""},
        // What makes no sense for a window.
        Case{"WindowRefusesCount",
             kWindow,
             {"--count", "3"},
             A::Error,
             "--count: a window runs until it is closed"},
        Case{"WindowRefusesJson", kWindow, {"--json"}, A::Error, "--json: a window shows"},
        // Wrong words, on either front.
        Case{"CommandNeedsTheFile", kCommand, {"--count", "2"}, A::Error, "FILE.hex is required"},
        Case{"CommandAnswersNoHelpOfItsOwn",
             kCommand,
             {"--help", "fw.hex"},
             A::Error,
             "unknown option '--help'"},
        Case{"CountZero",
             kCommand,
             {"--count", "0", "fw.hex"},
             A::Error,
             "--count takes a number from 1 to 1000000, not '0'"},
        Case{"CountTooLarge", kCommand, {"--count=1000001", "fw.hex"}, A::Error, "not '1000001'"},
        Case{"CountNotANumber", kCommand, {"--count", "5x", "fw.hex"}, A::Error, "not '5x'"},
        Case{"EmptyLog", kWindow, {"--log", ""}, A::Error, "--log needs a value"},
        Case{"LogAtTheEnd", kCommand, {"fw.hex", "--log"}, A::Error, "--log needs a value"},
        Case{"EmptyJoinedValue", kCommand, {"--db=", "fw.hex"}, A::Error, "--db needs a value"},
        Case{"FlagWithAValue",
             kCommand,
             {"--json=yes", "fw.hex"},
             A::Error,
             "--json takes no value"},
        Case{"UnknownOption", kWindow, {"--frobnicate"}, A::Error, "unknown option '--frobnicate'"},
        Case{"RenameStationIsAFlag",
             kWindow,
             {"--station-name", "b2", "--rename-station", "fw.hex"},
             A::Run,
             "fw.hex"},
        Case{"FileNamedLikeAnOption",
             kCommand,
             {"-dash.hex"},
             A::Error,
             "unknown option '-dash.hex'; a file whose name begins with '-' goes after --"},
        Case{"StationNameWithALineBreak",
             kWindow,
             {"--station-name", "a\nb"},
             A::Error,
             "--station-name holds a control character"},
        Case{"StationNameWithAnEscape",
             kCommand,
             {"--station-name=a\x1b[2Jb", "fw.hex"},
             A::Error,
             "--station-name holds a control character"},
        Case{
            "TwoFiles", kWindow, {"a.hex", "b.hex"}, A::Error, "one firmware file only ('b.hex')"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kbt::test
