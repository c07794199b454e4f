#include "resources/resource_table.hpp"
#include "tests/support.hpp"

#include <gtest/gtest.h>

namespace plenx::test {
namespace {

// The table holds every file of the built interface under "/" + its name, and gives back the
// very bytes.
TEST(ResourceTable, HoldsEveryBuiltFileUnchanged) {
    fs::path dist(PLENX_TEST_DIST_DIR);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dist)) {
        if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') {
            continue;
        }
        ++files;
        std::string key = "/" + entry.path().filename().string();
        const resources::Entry* found = resources::find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(resources::decompress(*found), read_file(entry.path())) << key;
        EXPECT_LT(found->compressed_size, found->size + 64) << key;
    }
    EXPECT_EQ(files, resources::embedded.entry_count);
    EXPECT_NE(resources::find("/index.html"), nullptr);
}

TEST(ResourceTable, UnknownPathsAreNotFound) {
    for (const char* path : {"/missing.js", "index.html", "/INDEX.HTML", "/", "", "/index.html/"}) {
        EXPECT_EQ(resources::find(path), nullptr) << path;
        EXPECT_FALSE(resources::EmbeddedAssets().load(path)) << path;
    }
}

TEST(ResourceTable, ServesWithTheTypeOfTheExtension) {
    auto page = resources::EmbeddedAssets().load("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
    EXPECT_NE(page->bytes.find("<div id=\"app\">"), std::string::npos);
}

struct TypeCase {
    const char* path;
    const char* type;
};

class MimeType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MimeType, FollowsTheExtension) {
    EXPECT_EQ(resources::mime_type_for(GetParam().path), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, MimeType,
    ::testing::Values(TypeCase{"/app.js", "text/javascript; charset=utf-8"},
                      TypeCase{"/index.css", "text/css; charset=utf-8"},
                      TypeCase{"/plenx_engine_bg.wasm", "application/wasm"},
                      TypeCase{"/favicon.svg", "image/svg+xml"}, TypeCase{"/logo.PNG", "image/png"},
                      TypeCase{"/sqlite-engine.bin", "application/octet-stream"},
                      TypeCase{"/no-extension", "application/octet-stream"}));

} // namespace
} // namespace plenx::test

namespace plenx::resources {
// Made by the same generator from tests/fixtures/resources.
extern const Table fixture;
} // namespace plenx::resources

namespace plenx::test {
namespace {

// Pages meant for the groupware server are carried in the table but never reach the window.
TEST(ResourceFixture, ServerPagesAreCarriedButNeverServed) {
    const resources::Entry* page = resources::find(resources::fixture, "/entry.whvx");
    ASSERT_NE(page, nullptr);
    EXPECT_NE(resources::decompress(*page).find("server side"), std::string::npos);
    EXPECT_FALSE(resources::EmbeddedAssets(resources::fixture).load("/entry.whvx"));
    EXPECT_TRUE(resources::EmbeddedAssets(resources::fixture).load("/page.html"));
}

// Bytes that need escaping in a C++ literal (quotes, backslashes, question marks, digits after
// an escape, NUL, high bytes) and an empty file come back exactly.
TEST(ResourceFixture, EveryByteSurvivesTheGenerator) {
    fs::path dir(PLENX_TEST_FIXTURE_DIR);
    for (const char* name : {"page.html", "entry.whvx", "empty.txt", "bytes.bin"}) {
        const resources::Entry* entry =
            resources::find(resources::fixture, std::string("/") + name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(resources::decompress(*entry), read_file(dir / name)) << name;
    }
    EXPECT_EQ(resources::fixture.entry_count, 4u);
}

} // namespace
} // namespace plenx::test
