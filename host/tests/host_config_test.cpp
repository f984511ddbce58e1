// The compiled-in configuration, the bridge's message format, the window icon, the start-up thread
// and the software-GL check.
#include "host_config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_protocol.hpp"
#include "build_settings.hpp"
#include "startup.hpp"
#include "window_icon.hpp"

namespace vocanto {
namespace {

// Exercises small start-up and bridge helpers directly, with no window or script engine involved.
// The bridge tests go through four entry points: a single message text, a request in separate
// parts, a header message with a raw body, and a header message for reads. Each returns an
// optional that is empty on refusal, so accepted cases assert it has a value before dereferencing
// it. The remaining tests inspect returned values or pixels, measure a real thread's stack, and
// build a throwaway device folder on disk. No state passes from one test to the next.
TEST(HostConfig, UpdateEndpointFollowsTheServerSetting) {
  const HostConfig config = compiled_in_host_config();
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_EQ(config.updater.endpoints[0],
            std::string(build_settings::kServerUrl) +
                "/api/updates/check?current_version={{current_version}}&target={{target}}&arch={{arch}}");
  EXPECT_EQ(config.updater.pubkey, "");
  // The checker returns a complaint or nullopt, so nullopt means accepted. The value-initialised
  // config on the next line must draw a complaint.
  EXPECT_EQ(check_updater_config(config.updater), std::nullopt);
  EXPECT_NE(check_updater_config({}), std::nullopt);
}

TEST(BridgeProtocol, MessagesNameACommandAndMayCarryArguments) {
  const auto full = parse_bridge_message(R"({"cmd":"read_data_file","args":{"filename":"app_data.json"}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->command, "read_data_file");
  EXPECT_EQ(full->args["filename"], "app_data.json");

  const auto bare = parse_bridge_message(R"({"cmd":"get_app_version","args":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->args.is_null());

  // In order: no text, an array, a bare JSON string, an object without a command, a command that
  // is a number, and broken JSON. Valid JSON is therefore not enough; the message must be an
  // object whose cmd is a string.
  for (const char* bad : {"", "[]", "\"read_data_file\"", R"({"args":{}})", R"({"cmd":7})", "{broken"}) {
    EXPECT_FALSE(parse_bridge_message(bad).has_value()) << bad;
  }
}

TEST(BridgeProtocol, RequestsFromPartsCarryTheContentsAsTheyAre) {
  // A NUL and non-ASCII text, which JSON text would have had to escape.
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length. A plain const char* would end at the NUL,
  // leaving 7 bytes instead of 22.
  const std::string contents = "{\"a\":\"x\0y\",\"b\":\"p\xC3\xA3o\"}"s;
  // The comparison further down uses this same string on both sides, so it would also pass with a
  // truncated literal. Checking the size first rules that out; ã counts as two bytes.
  ASSERT_EQ(contents.size(), 22u);
  const auto write = bridge_request("write_data_file", R"({"filename":"app_data.json"})", contents);
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->command, "write_data_file");
  EXPECT_EQ(write->args["filename"], "app_data.json");
  EXPECT_EQ(write->args["contents"].get<std::string>(), contents);

  const auto bare = bridge_request("get_app_version", "null");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->args.is_null());
  // Arguments the command checks later (a number where a text belongs) pass through unchanged.
  const auto odd = bridge_request("write_data_file", R"({"filename":"a.json","contents":7})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->args["contents"], 7);

  // A nullopt in contents means the request carries no separate document, which differs from
  // carrying an empty one.
  const struct {
    const char* label;
    std::string command;
    std::string args;
    std::optional<std::string> contents;
  } invalid[] = {
      {"arguments not JSON", "read_data_file", "{broken", std::nullopt},
      {"contents beside arguments that are not an object", "write_data_file", "[]", "x"},
      {"command not UTF-8", "read\xFF", "null", std::nullopt},
      // A lone surrogate as the script engine may encode it: three bytes that are not UTF-8.
      {"contents not UTF-8", "write_data_file", R"({"filename":"a.json"})", "\xED\xA0\x80"},
  };
  for (const auto& c : invalid) {
    EXPECT_FALSE(bridge_request(c.command, c.args, c.contents).has_value()) << c.label;
  }
}

TEST(BridgeProtocol, PostedDocumentsAreTheContentsOfTheMessageInTheirHeader) {
  using namespace std::string_literals;
  const std::string body = "{\"a\":\"x\0y\",\"b\":\"p\xC3\xA3o\"}"s;
  const auto write =
      bridge_request_with_body(R"({"cmd":"write_data_file","args":{"filename":"p\u00e3o.json"}})", body);
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->command, "write_data_file");
  EXPECT_EQ(write->args["filename"], "p\xC3\xA3o.json");
  EXPECT_EQ(write->args["contents"].get<std::string>(), body);
  // An empty text is a document too.
  const auto empty =
      bridge_request_with_body(R"({"cmd":"write_data_file","args":{"filename":"a.json"}})", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->args["contents"], "");

  // Documents written together: the body holds their bytes one after another, as the parts say.
  const auto together = bridge_request_with_body(
      R"({"cmd":"write_data_files","args":{"kind":"checkpoint"},)"
      R"("documentParts":[["review_log.jsonl",8],["gone.json",null],["p\u00e3o.json",5]]})",
      "{\"t\":1}\np\xC3\xA3o\n");
  ASSERT_TRUE(together.has_value());
  // nlohmann::json turns a braced list into an object when every element is a pair starting with a
  // string, so both levels here are objects. The body has 13 bytes: the first 8 go to
  // review_log.jsonl, the null part takes none, and the last 5 go to pão.json, where ã counts as
  // two.
  EXPECT_EQ(together->args, nlohmann::json({{"kind", "checkpoint"},
                                            {"documents",
                                             {{"review_log.jsonl", "{\"t\":1}\n"},
                                              {"gone.json", nullptr},
                                              {"p\xC3\xA3o.json", "p\xC3\xA3o\n"}}}}));

  // Left open on purpose: each row appends its part list and the closing brace. The rows for a
  // repeated name and for a document that is not UTF-8 have lengths that add up to the body (2+2=4
  // and 2+3=5), so a length mismatch cannot be what refuses them.
  const std::string parts = R"({"cmd":"write_data_files","args":{"kind":"restore"},"documentParts":)";
  const struct {
    const char* label;
    std::string message;
    std::string body;
  } invalid[] = {
      {"parts shorter than the body", parts + R"([["a.json",2]]})", "{}{}"},
      {"parts longer than the body", parts + R"([["a.json",2],["b.json",3]]})", "{}{}"},
      {"a name twice", parts + R"([["a.json",2],["a.json",2]]})", "{}{}"},
      {"a length that is not a count", parts + R"([["a.json",-2]]})", "{}"},
      {"parts not a list", parts + R"({"a.json":2}})", "{}"},
      {"a document not UTF-8", parts + R"([["a.json",2],["b.json",3]]})", "{}p\xE3o"},
      {"documents in the header as well",
       R"({"cmd":"write_data_files","args":{"documents":{}},"documentParts":[["a.json",2]]})", "{}"},
      {"message not JSON", "{broken", "{}"},
      {"no command", R"({"args":{"filename":"a.json"}})", "{}"},
      {"arguments absent", R"({"cmd":"write_data_file"})", "{}"},
      {"arguments not an object", R"({"cmd":"write_data_file","args":["a.json"]})", "{}"},
      {"contents in the header as well",
       R"({"cmd":"write_data_file","args":{"filename":"a.json","contents":"{}"}})", "{}"},
      {"body not UTF-8", R"({"cmd":"write_data_file","args":{"filename":"a.json"}})", "{\"p\xE3o\":1}"},
  };
  for (const auto& c : invalid) {
    EXPECT_FALSE(bridge_request_with_body(c.message, c.body).has_value()) << c.label;
  }
}

TEST(BridgeProtocol, DocumentReadsAreTheMessageInTheirHeaderAlone) {
  const auto read = bridge_read_request(R"({"cmd":"read_data_file","args":{"filename":"p\u00e3o.json"}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->command, "read_data_file");
  EXPECT_EQ(read->args, nlohmann::json({{"filename", "p\xC3\xA3o.json"}}));
  // The last entry is refused although its JSON is sound, because a read may not bring contents
  // along.
  for (const char* invalid : {"{broken", R"({"args":{}})", R"({"cmd":"read_data_file"})",
                              R"({"cmd":"read_data_file","args":["a.json"]})",
                              R"({"cmd":"write_data_file","args":{"filename":"a.json","contents":"{}"}})"}) {
    EXPECT_FALSE(bridge_read_request(invalid).has_value()) << invalid;
  }
}

TEST(WindowIcon, IsAnOpaqueMarkWithTransparentCorners) {
  const auto pixels = window_icon_rgba();
  // 32 x 32 pixels at 4 bytes each. The lambdas below index without a bounds check, and pixel (31,
  // 31) has its alpha in the very last byte, 4095.
  EXPECT_EQ(pixels.size(), 4096u);
  // Rows are stored one after another, with red first and alpha last in each pixel. For (16, 8)
  // that gives (8 * 32 + 16) * 4 + 3 = 1091.
  const auto alpha = [&](int x, int y) { return pixels[(y * kWindowIconSize + x) * 4 + 3]; };
  const auto red = [&](int x, int y) { return pixels[(y * kWindowIconSize + x) * 4]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 8), 255);
  EXPECT_GT(red(16, 22), 200) << "the mark is light";
  EXPECT_LT(red(16, 8), 100) << "on a dark background";
}

TEST(Startup, AssemblyThreadHasTheLargeStack) {
  // Written by the other thread and read here without a lock, so the test relies on the work being
  // finished when the call returns. If the work never ran, the value would stay 0 and the size
  // check would fail.
  std::size_t stack = 0;
  const auto error = run_on_thread_with_stack(kAssemblyStackSize, [&] {
    pthread_attr_t attributes;
    // Asks for the attributes of the running thread, so the size is what the thread really got,
    // not what was requested. The call fills in the attribute object, which must be destroyed
    // afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, SoftwareGlIsRecognisedFromTheDeviceNodesAndTheForcingVariable) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("vocanto-dev-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // created under the device root; a trailing "/" makes a folder
    // Null stands for a variable that is not set at all.
    const char* forced;
    bool software;
  };
  // An empty dri folder still counts as software only; it takes a node inside it, or nvidiactl, to
  // count as a GPU. With a node present, "1" overrides it while "0" and "false" do not.
  const std::vector<Case> cases = {
      {"no device nodes", {}, nullptr, true},
      {"an empty dri folder", {"dri/"}, nullptr, true},
      {"a render node", {"dri/", "dri/renderD128"}, nullptr, false},
      {"the NVIDIA control node", {"nvidiactl"}, nullptr, false},
      {"a GPU, software forced", {"dri/", "dri/card0"}, "1", true},
      {"a GPU, forcing switched off with 0", {"dri/", "dri/card0"}, "0", false},
      {"a GPU, forcing switched off with false", {"dri/", "dri/card0"}, "false", false},
      {"a GPU, the variable empty", {"dri/", "dri/card0"}, "", false},
  };
  for (const auto& c : cases) {
    // Clears the nodes of the previous case, and anything left by an earlier run with the same
    // process id; a leftover card0 would change the next result.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Nodes are created in list order, so "dri/" must come before "dri/card0": opening an output
    // file does not create its parent folder, and the failure would go unnoticed here.
    for (const auto& node : c.nodes) {
      if (node.ends_with('/')) {
        std::filesystem::create_directories(root / node);
      } else {
        // The temporary stream closes at the end of the statement, so the file exists before the
        // check runs. It is an ordinary file, so these cases need no real device and no
        // privileges.
        std::ofstream(root / node).put('\n');
      }
    }
    EXPECT_EQ(gl_is_software_only(c.forced, root), c.software) << c.name;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vocanto
