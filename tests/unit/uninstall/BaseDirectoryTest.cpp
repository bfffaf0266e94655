// Which base directories the uninstaller refuses, and how a configured
// path is resolved before the rules see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "uninstall/BaseDirectory.h"

namespace qelta {
namespace {

namespace fs = std::filesystem;

// Checks the two steps that decide whether a directory may be uninstalled from.
// ResolveBaseDirectory first turns the configured path into a real one, and BaseDirectoryRefusal
// then compares it with the system directories and the given homes, returning a reason or an empty
// string. The order matters, since the rules look at names and a link could hide the root behind a
// harmless one. Matching goes by whole path parts: "/homely" is allowed although "/home" is
// refused.
TEST(BaseDirectory, RefusesTheRootSystemDirectoriesAndHomes) {
    // The slash at the end of bob's home must not keep "/srv/users/bob" from matching.
    const std::vector<std::string> homes = {"/home/ann", "/srv/users/bob/"};
    struct Case {
        const char* dir;
        const char* reason;   // "" = allowed
    } cases[] = {
        {"/", "the root directory"},
        {"/usr", "a system directory"},
        {"/var/lib", "a system directory"},
        {"/etc", "a system directory"},
        {"/proc/1", "a system directory"},
        {"/etc/qelta", "a system directory"},
        {"/usr/lib/x86_64-linux-gnu", "a system directory"},
        {"/home", "a system directory"},
        {"/home/ann", "a home directory"},
        {"/srv/users", "a directory that holds a home directory"},
        {"/srv/users/bob", "a home directory"},
        {"relative/base", "not an absolute path"},
        {"", "not an absolute path"},
        {"/var/lib/qelta", ""},
        {"/home/ann/qelta", ""},
        {"/srv/qelta", ""},
        {"/usr/local/qelta", ""},
        {"/homely", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BaseDirectoryRefusal(c.dir, homes), c.reason) << c.dir;
    }
}

TEST(BaseDirectory, ResolvesLinksAndDotsBeforeTheRulesApply) {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qelta-base-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    fs::create_directory_symlink("/", dir + "/root-link");
    fs::create_directory(dir + "/real");
    fs::create_directory_symlink(dir + "/real", dir + "/data");
    struct Case {
        std::string configured, resolved;
    } cases[] = {
        {dir + "/root-link", "/"},
        {dir + "/root-link/usr/", "/usr"},
        {dir + "/data/qelta", dir + "/real/qelta"},   // the missing rest is kept
        {dir + "/../..//", "/"},
        {"/var/./lib/../lib/qelta/", "/var/lib/qelta"},
        {".", "."},
    };
    // A relative path such as "." comes back unchanged, so the refusal rule can still turn it down
    // as not absolute.
    for (const Case& c : cases) EXPECT_EQ(ResolveBaseDirectory(c.configured), c.resolved) << c.configured;
    EXPECT_EQ(BaseDirectoryRefusal(ResolveBaseDirectory(dir + "/root-link"), {}), "the root directory");
    // remove_all deletes links without following them, so "root-link" goes and "/" is not touched.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qelta
