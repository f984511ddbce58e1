// The window state kept between runs: its file format, fitting to the screen and the file itself.
#include "window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"

namespace vocanto {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Pins down how a window's size, maximized flag and optional corner survive between runs. The
// tests take the parts in turn: the JSON text and its parser, the fitting to a screen, the choice
// of folder, and then the file object that loads and saves. They share kDefault, which also serves
// as the fallback load must hand back when it finds nothing usable. The file tests work inside a
// TempDir, so they touch no real settings.
const WindowState kDefault = default_window_state(compiled_in_host_config().main_window);

TEST(WindowState, TheDefaultIsTodaysWindow) {
  EXPECT_EQ(kDefault, (WindowState{1200, 900, true}));
}

TEST(WindowState, ReadsWhatItWrites) {
  // Both values of maximized, a state without a corner, a negative x and the sizes 1 and 32767 all
  // have to survive the round trip.
  for (const WindowState& state : {WindowState{800, 600, false}, WindowState{1, 32767, true, -40, 0},
                                   WindowState{1024, 700, false, 1600, 30}}) {
    const std::string text = serialise_window_state(state);
    EXPECT_EQ(parse_window_state(text), state) << text;
  }
  // The round trip would still pass if writer and parser changed together, so this fixes the exact
  // text: member order, no spaces and the final newline.
  EXPECT_EQ(serialise_window_state({800, 600, false, 5, 6}),
            "{\"width\":800,\"height\":600,\"maximized\":false,\"x\":5,\"y\":6}\n");
}

TEST(WindowState, DamagedTextIsNoState) {
  // One bad member spoils the whole text. With x but no y, the parser must refuse everything
  // rather than drop the corner and keep the size.
  const char* cases[] = {
      "",
      "{",
      "null",
      "[800,600,false]",
      "\"window\"",
      "{\"width\":800,\"height\":600}",                          // no maximized
      "{\"width\":800,\"maximized\":false}",                     // no height
      "{\"width\":\"800\",\"height\":600,\"maximized\":false}",  // a text
      "{\"width\":800.5,\"height\":600,\"maximized\":false}",    // not whole
      "{\"width\":0,\"height\":600,\"maximized\":false}",        // empty window
      "{\"width\":-800,\"height\":600,\"maximized\":false}",
      "{\"width\":800,\"height\":99999999999,\"maximized\":false}",   // beyond any screen
      "{\"width\":800,\"height\":600,\"maximized\":1}",               // not a boolean
      "{\"width\":800,\"height\":600,\"maximized\":false,\"x\":10}",  // half a corner
      "{\"width\":800,\"height\":600,\"maximized\":false,\"x\":10,\"y\":null}",
      "{\"width\":800,\"height\":600,\"maximized\":false,\"x\":1e9,\"y\":0}",
      "{\"width\":800,\"height\":600,\"maximized\":false} trailing",
      "\xff\xfe{}",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_window_state(text)) << text;
  // Members it does not know are left alone: a later version may add some.
  EXPECT_EQ(parse_window_state("{\"maximized\":true,\"height\":700,\"width\":900,\"monitor\":\"HDMI-1\"}"),
            (WindowState{900, 700, true}));
}

TEST(WindowState, FitsTheScreen) {
  const ScreenArea screen{0, 0, 1366, 740};
  const ScreenArea right{1920, 0, 1280, 1000};
  // Size is cut to the area, then the corner is moved so the far edges fit. A 1000x600 window at
  // 900,500 would reach 1900,1100 on a 1366x740 screen, so it moves to 1366-1000=366 and
  // 740-600=140. The 1600x900 window shrinks to the full 1366x740, which leaves 0,0 as the only
  // corner that fits. An all-zero area means not measured; fitting to it would shrink the window
  // to nothing.
  const struct {
    const char* name;
    WindowState saved;
    ScreenArea area;
    WindowState fitted;
  } cases[] = {
      {"a size that fits stays", {1200, 700, false}, screen, {1200, 700, false}},
      {"a size larger than the screen shrinks to it", {2560, 1440, true}, screen, {1366, 740, true}},
      {"only the side that is too large shrinks", {1000, 900, false}, screen, {1000, 740, false}},
      {"a corner that puts the window past the edge moves back",
       {1000, 600, false, 900, 500},
       screen,
       {1000, 600, false, 366, 140}},
      {"a corner left of and above the area moves onto it",
       {800, 600, false, -300, -20},
       screen,
       {800, 600, false, 0, 0}},
      {"a second monitor's coordinates are kept when the window is on it",
       {800, 600, false, 2000, 100},
       right,
       {800, 600, false, 2000, 100}},
      {"a window of a monitor that is gone comes onto the one that is left",
       {1600, 900, false, 2000, 100},
       screen,
       {1366, 740, false, 0, 0}},
      {"without a measured screen nothing changes", {5000, 5000, false}, {}, {5000, 5000, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_screen(c.saved, c.area), c.fitted) << c.name;
}

TEST(WindowState, LivesInTheStateFolder) {
  // Only an absolute state path is used; an empty or relative one gives way to .local/state under
  // home. With neither, there is no folder at all.
  const struct {
    const char* xdg_state_home;
    const char* home;
    std::optional<fs::path> folder;
  } cases[] = {
      {"/srv/state", "/home/ana", fs::path("/srv/state/com.vocanto.desktop")},
      {"", "/home/ana", fs::path("/home/ana/.local/state/com.vocanto.desktop")},
      {"relative/state", "/home/ana", fs::path("/home/ana/.local/state/com.vocanto.desktop")},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_directory(c.xdg_state_home, c.home, "com.vocanto.desktop"), c.folder) << c.xdg_state_home;
  }
}

TEST(WindowStateFile, AnAbsentOrDamagedFileGivesTheFallback) {
  const TempDir temp;
  // TempDir makes only the parent, so at the first load even the folder is absent.
  const WindowStateFile file(temp.path() / "state");
  EXPECT_EQ(file.load(kDefault), kDefault) << "absent";

  fs::create_directories(temp.path() / "state");
  for (const char* damaged :
       {"{\"width\":800,", "", "{\"width\":800,\"height\":600,\"maximized\":\"yes\"}"}) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before load
    // reads it. Opening it also truncates what the previous round left.
    std::ofstream(temp.path() / "state" / "window.json") << damaged;
    EXPECT_EQ(file.load(kDefault), kDefault) << damaged;
  }
  // The damaged file has to go first, since a directory cannot be created over a regular file.
  fs::remove(temp.path() / "state" / "window.json");
  fs::create_directory(temp.path() / "state" / "window.json");  // a folder where the file belongs
  EXPECT_EQ(file.load(kDefault), kDefault);
  // save returns an error text on failure and nullopt on success, so a value here means it failed.
  EXPECT_TRUE(file.save(kDefault).has_value()) << "a folder in the way is reported, not replaced";
  EXPECT_TRUE(fs::is_directory(temp.path() / "state" / "window.json"));

  EXPECT_EQ(WindowStateFile(std::nullopt).load(kDefault), kDefault) << "no home folder";
  EXPECT_TRUE(WindowStateFile(std::nullopt).save(kDefault).has_value());
}

TEST(WindowStateFile, ASavedStateIsLoadedNextTimeAndLeavesNothingElse) {
  const TempDir temp;
  // Neither level exists yet, so the first save has to create both.
  const fs::path folder = temp.path() / "deep" / "com.vocanto.desktop";
  const WindowStateFile file(folder);
  const WindowState first{900, 640, false, 12, 34};
  const WindowState second{1000, 700, true};
  ASSERT_EQ(file.save(first), std::nullopt);
  EXPECT_EQ(file.load(kDefault), first);
  ASSERT_EQ(file.save(second), std::nullopt);
  // A new object can only know the state from disk. As second has no corner, this also shows that
  // the 12,34 of the first save is gone.
  EXPECT_EQ(WindowStateFile(folder).load(kDefault), second);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"window.json"}) << "no temporary file stays behind";
}

TEST(WindowStateFile, AFileWhereTheFolderBelongsIsReported) {
  const TempDir temp;
  std::ofstream(temp.path() / "state") << "not a folder";
  const auto error = WindowStateFile(temp.path() / "state" / "com.vocanto.desktop").save(kDefault);
  ASSERT_TRUE(error.has_value());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(error->rfind("create dir: ", 0), 0u) << *error;
}

}  // namespace
}  // namespace vocanto
