// --json: every line the tool prints is a JSON object, and the names in
// them give back the stored bytes exactly, those that are no UTF-8 and
// those holding a newline among them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>

#include "stowpak/env.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using namespace stowpak;
using namespace stowpak::testing;
using Json = nlohmann::json;

namespace {

// The bytes a name field stands for, as docs/json.md tells a script to
// read it: KEY_bytes (base64) when present, otherwise the string's UTF-8.
std::string NameOf(const Json& object, const std::string& key) {
    if (!object.contains(key + "_bytes")) return object.at(key).get<std::string>();
    const std::string text = object.at(key + "_bytes").get<std::string>();
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0, count = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto d = kDigits.find(c);
        EXPECT_NE(d, std::string::npos) << text;
        bits = bits << 6 | static_cast<unsigned>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// Each line of out parsed; a line that is no JSON object fails the test.
std::vector<Json> Parse(const std::string& out) {
    std::vector<Json> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = out.find('\n', start)) != std::string::npos; start = p + 1) {
        Json j = Json::parse(out.substr(start, p - start), nullptr, false);
        EXPECT_TRUE(j.is_object()) << out.substr(start, p - start);
        lines.push_back(j);
    }
    EXPECT_EQ(start, out.size()) << "the output does not end with a whole line: " << out;
    return lines;
}

class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env::Default()->FileExists(STOWPAK_TOOL)) << "the stowpak tool is not built: " << STOWPAK_TOOL;
        ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
        for (const auto& [name, data] : kFiles) WriteFile(dir / ("src/" + name), data);
        ToolRun r = Stowpak("backup -q a.bck src");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    ToolRun Stowpak(const std::string& args) { return RunTool(STOWPAK_TOOL, dir.path(), args); }

    // Names chosen to break a careless encoder: bytes that are no UTF-8
    // (a stray continuation byte, an overlong slash, a surrogate), a
    // newline, a backslash and a quote, and plain UTF-8 that must stay
    // readable.
    const std::vector<std::pair<std::string, std::string>> kFiles = {
        {"bad\xFF\xFE", "12"}, {"over\xC0\xAFlong", "3"}, {"sur\xED\xA0\x80", "45"},
        {"new\nline", "678"},  {"back\\slash\"q", ""},    {"caf\xC3\xA9 \xE2\x82\xAC", "9"},
    };

    // The stored names of the fixture, as the archive holds them.
    std::set<std::string> StoredNames() {
        std::set<std::string> names;
        for (const auto& f : kFiles) names.insert(dir / ("src/" + f.first));
        return names;
    }

    TempDir dir;
};

// Per command, in order (a case may use what an earlier one made): the
// arguments, then what each entry line and the summary must hold. Every
// line is parsed; entry names must be exactly the stored ones, and the
// summary comes last.
TEST_F(JsonOutput, EachCommandPrintsObjectsWhoseNamesRoundTrip) {
    struct Case {
        std::string args;
        Json entry;               // fields every entry line must hold; null when there is no line per entry
        Json summary;             // fields the summary must hold
        std::string totals = {};  // the type of a line of totals before the summary, if any
    };
    const Case cases[] = {
        {"list --json a.bck",
         {{"type", "entry"}, {"volume", 1}},
         {{"type", "summary"}, {"files", 6}, {"bytes", 9}, {"volumes", 1}}},
        // The names as the catalogue beside the archive gives them back.
        {"list --json --set a.bck",
         {{"type", "entry"}, {"archive", "a.bck"}},
         {{"type", "summary"}, {"files", 6}, {"bytes", 9}, {"missing", Json::array()}}},
        {"test --json a.bck",
         {{"type", "entry"}, {"checksum", "matches"}},
         {{"type", "summary"},
          {"ok", true},
          {"files", 6},
          {"bytes", 9},
          {"differing", 0},
          {"checksum_file", "a.bck.xxh128"},
          {"checksum_file_found", true}}},
        {"compare --json --in-place a.bck",
         {{"type", "entry"}, {"result", "same"}},
         {{"type", "summary"}, {"entries", 6}, {"match", 6}, {"differ", 0}, {"missing", 0}, {"damaged", 0}}},
        // The entries are those of --verify, which compares each with its source.
        {"backup --json --verify b.bck src",
         {{"type", "entry"}, {"result", "same"}},
         {{"type", "summary"},
          {"archive", dir / "b.bck"},
          {"files", 6},
          {"bytes_read", 9},
          {"volumes", 1},
          {"not_stored", 0},
          {"verified", true}},
         "verify"},
        {"restore --json --to out a.bck",
         nullptr,
         {{"type", "summary"},
          {"archive", "a.bck"},
          {"restored", 6},
          {"refused", 0},
          {"checksum_file", "a.bck.xxh128"},
          {"checksum_file_found", true},
          {"passed_over",
           {{"by_mode", 0},
            {"not_selected", 0},
            {"unsafe", 0},
            {"links", 0},
            {"no_directory", 0},
            {"same_file_name", 0},
            {"superseded", 0}}}}},
        // What that restore wrote, byte for byte under the same names.
        {"compare --json --to out a.bck",
         {{"type", "entry"}, {"result", "same"}},
         {{"type", "summary"}, {"entries", 6}, {"match", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = Stowpak(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Json> lines = Parse(r.out);
        ASSERT_FALSE(lines.empty());
        for (const auto& [key, value] : c.summary.items()) EXPECT_EQ(lines.back()[key], value) << key;
        lines.pop_back();
        if (!c.totals.empty()) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back()["type"], c.totals);
            lines.pop_back();
        }
        std::set<std::string> names;
        int withBytes = 0;
        for (const Json& line : lines) {
            for (const auto& [key, value] : c.entry.items()) EXPECT_EQ(line[key], value) << key << " in " << line;
            names.insert(NameOf(line, "name"));
            // The bytes come as base64 only where the string cannot be the
            // name itself.
            if (line.contains("name_bytes")) {
                EXPECT_NE(line["name"], NameOf(line, "name"));
                ++withBytes;
            }
        }
        if (!c.entry.is_null()) {
            EXPECT_EQ(names, StoredNames());
            EXPECT_EQ(withBytes, 3) << "bad, over and sur are the names that are no UTF-8";
        }
    }
}

// compare names each file with its result; the one changed is found by
// the bytes of its name, which is no UTF-8.
TEST_F(JsonOutput, CompareNamesTheFileThatDiffers) {
    WriteFile(dir / "src/bad\xFF\xFE", "longer");
    ToolRun r = Stowpak("compare --json --in-place a.bck");
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<Json> lines = Parse(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const bool changed = NameOf(lines[i], "name") == dir / "src/bad\xFF\xFE";
        EXPECT_EQ(lines[i]["result"], changed ? "size" : "same") << lines[i];
        EXPECT_EQ(NameOf(lines[i], "file"), NameOf(lines[i], "name")) << lines[i];
    }
    EXPECT_EQ(lines.back()["differ"], 1);
    EXPECT_EQ(lines.back()["match"], 5);
}

// The human output is what it was when --json is not given.
TEST_F(JsonOutput, WithoutJsonTheTextStays) {
    ToolRun r = Stowpak("list a.bck");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('{'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new\\nline\n"), std::string::npos) << r.out;
}

}  // namespace
