// The Debian packages as an administrator gets them: their control fields, lintian's verdict, and
// the program and the stand-in run from a tree that dpkg-deb unpacked, with nothing taken from the
// build folder.
#include "install_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

using namespace install_test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a program with the arguments and extra environment entries, and waits for its end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
    ChildOptions o;
    o.program = program;
    o.args = args;
    o.env = env;
    return Child(o).wait();
}

// Runs a command found on the PATH.
RunResult RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& env = {}) {
    return RunProgram("/usr/bin/env", command, env);
}

// One control field of a package file, without the line end.
std::string ControlField(const std::string& deb, const std::string& field) {
    RunResult r = RunCommand({"dpkg-deb", "--field", deb, field});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// The package names of a Depends field ("a (>= 1), b" gives a and b) and the entries as written.
struct Depends {
    std::set<std::string> names;
    std::set<std::string> entries;
};
Depends ParseDepends(const std::string& field) {
    Depends d;
    std::stringstream s(field);
    for (std::string entry; std::getline(s, entry, ',');) {
        entry.erase(0, entry.find_first_not_of(' '));
        d.entries.insert(entry);
        d.names.insert(entry.substr(0, entry.find(' ')));
    }
    return d;
}

// A line "Key=value" of a desktop entry's text, the value only.
std::string DesktopValue(const std::string& text, const std::string& key) {
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

class Package : public ::testing::Test {
protected:
    // Both packages unpacked into one temporary root, as dpkg would install them.
    static void SetUpTestSuite() {
        // The installed program must run on what the system provides.
        ::unsetenv("LD_LIBRARY_PATH");
        root_ = new std::string(harness::MakeTempDir("velm-package-root"));
        for (const char* deb : {VELM_SETUP_DEB, VELM_STANDIN_DEB}) {
            const RunResult r = RunCommand({"dpkg-deb", "-x", deb, *root_});
            ASSERT_EQ(r.exitCode, 0) << deb << ": " << r.err;
        }
    }
    static void TearDownTestSuite() {
        harness::RemoveTree(*root_);
        delete root_;
        root_ = nullptr;
    }
    static fs::path Root() { return *root_; }
    static fs::path ProgramFolder() { return Root() / "usr/lib/velmira-setup"; }
    static std::string Command() { return (Root() / "usr/bin/velmira-setup").string(); }

    static std::string* root_;
};
std::string* Package::root_ = nullptr;

TEST_F(Package, ControlFieldsAndRunTimeDependencies) {
    for (const char* deb : {VELM_SETUP_DEB, VELM_STANDIN_DEB}) {
        EXPECT_EQ(ControlField(deb, "Version"), VELM_PACKAGE_VERSION) << deb;
        EXPECT_EQ(ControlField(deb, "Architecture"), "amd64") << deb;
    }
    EXPECT_EQ(ControlField(VELM_SETUP_DEB, "Package"), "velmira-setup");
    EXPECT_EQ(ControlField(VELM_STANDIN_DEB, "Package"), "velmira-sqlserver-standin");

    // The libraries the binary links come with the versions their symbols need, which only a look
    // at the binary gives; the driver is loaded by name and listed as such.
    const std::string setupField = ControlField(VELM_SETUP_DEB, "Depends");
    const Depends setup = ParseDepends(setupField);
    for (const char* lib : {"libqt6widgets6", "libqt6gui6", "libqt6core6", "libodbc2", "libc6", "libstdc++6"}) {
        EXPECT_THAT(setupField, HasSubstr(std::string(lib) + " (>= "));
    }
    EXPECT_TRUE(setup.entries.count("tdsodbc")) << setupField;
    EXPECT_FALSE(setup.names.count("libsqlite3-0")) << "the stand-in's library in " << setupField;
    // The X11 platform plugin, which the wizard loads by name, comes with a package the list holds
    // already (libqt6gui6 on Debian); the package of Qt's other platform plugins is not needed.
    const RunResult owner = RunCommand({"dpkg", "-S", "*/qt6/plugins/platforms/libqxcb.so"});
    ASSERT_EQ(owner.exitCode, 0) << "no package holds the xcb platform plugin: " << owner.err;
    const std::string ownerName = owner.out.substr(0, owner.out.find_first_of(":,"));
    EXPECT_TRUE(setup.names.count(ownerName)) << ownerName << " (xcb plugin) not in " << setupField;
    EXPECT_FALSE(setup.names.count("qt6-qpa-plugins")) << setupField;

    const std::string standinField = ControlField(VELM_STANDIN_DEB, "Depends");
    const Depends standin = ParseDepends(standinField);
    EXPECT_THAT(standinField, HasSubstr("libsqlite3-0 (>= "));
    for (const char* notNeeded : {"libqt6core6", "libqt6widgets6", "libodbc2", "tdsodbc"}) {
        EXPECT_FALSE(standin.names.count(notNeeded)) << notNeeded << " in " << standinField;
    }
}

// lintian --pedantic finds nothing in either package: no error, warning or pedantic tag (the
// hardening tags among them).
TEST_F(Package, LintianPedanticStaysSilent) {
    // lintian leaves files of its own in TMPDIR: it gets a folder that goes after it.
    const std::string tmp = harness::MakeTempDir("velm-lintian");
    const RunResult r = RunCommand(
        {"lintian", "--pedantic", "--fail-on", "error,warning,pedantic", VELM_SETUP_DEB, VELM_STANDIN_DEB},
        {"TMPDIR=" + tmp});
    harness::RemoveTree(tmp);
    ASSERT_NE(r.exitCode, 127) << "lintian is not installed (scripts/test and scripts/package install it)";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "") << r.err;
}

// Both binaries as they ship are hardened: position-independent (a shared object with an
// interpreter), relocations read-only and bound at start (RELRO, BIND_NOW), the stack protector
// and the fortified variants of the C library's functions in use. Read from the ELF files.
TEST_F(Package, BinariesAreHardened) {
    for (const fs::path& binary : {ProgramFolder() / "setup", Root() / "usr/bin/sqlserver-standin"}) {
        SCOPED_TRACE(binary.string());
        const RunResult header = RunCommand({"readelf", "--file-header", "--program-headers", "-W", binary.string()});
        ASSERT_EQ(header.exitCode, 0) << header.err;
        EXPECT_THAT(header.out, ::testing::ContainsRegex("Type: +DYN "));
        EXPECT_THAT(header.out, HasSubstr("INTERP"));
        EXPECT_THAT(header.out, HasSubstr("GNU_RELRO"));
        const RunResult dynamic = RunCommand({"readelf", "--dynamic", "-W", binary.string()});
        ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
        EXPECT_THAT(dynamic.out, HasSubstr("BIND_NOW"));
        EXPECT_THAT(dynamic.out, ::testing::ContainsRegex("FLAGS_1.*PIE"));
        const RunResult symbols = RunCommand({"readelf", "--dyn-syms", "-W", binary.string()});
        ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
        EXPECT_THAT(symbols.out, HasSubstr(" __stack_chk_fail@"));
        EXPECT_THAT(symbols.out, ::testing::ContainsRegex(" __[a-z]+_chk@GLIBC"));
    }
}

// What the desktop sees: the entry starts the command on the PATH and names an icon that exists.
TEST_F(Package, DesktopEntryStartsTheInstalledCommand) {
    const std::string entry = ReadText(Root() / "usr/share/applications/velmira-setup.desktop");
    ASSERT_FALSE(entry.empty());
    const std::string exec = DesktopValue(entry, "Exec");
    ASSERT_FALSE(exec.empty()) << entry;
    const fs::path command = Root() / "usr/bin" / exec.substr(0, exec.find(' '));
    ASSERT_TRUE(fs::is_symlink(command)) << command;
    EXPECT_EQ(fs::canonical(command), fs::canonical(ProgramFolder() / "setup"));

    // A PNG's size is in its header: 8 bytes of signature, the IHDR chunk's length and type, then
    // width and height as 32-bit big-endian numbers.
    const std::string icon = DesktopValue(entry, "Icon");
    const std::string png = ReadText(Root() / "usr/share/icons/hicolor/32x32/apps" / (icon + ".png"));
    ASSERT_GE(png.size(), 24u) << icon;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
}

TEST_F(Package, UnpackedProgramChecksAndInstallsItsDistribution) {
    // The distribution lies next to the program, byte for byte as in the source tree.
    const std::string source = DistributionDir();
    int files = 0;
    for (const auto& e : fs::directory_iterator(source)) {
        ++files;
        EXPECT_EQ(ReadText(ProgramFolder() / e.path().filename()), ReadText(e.path())) << e.path().filename();
    }
    ASSERT_GT(files, 0);

    // Neither binary looks for libraries in the build folder (or anywhere but the system's places).
    for (const fs::path& binary : {ProgramFolder() / "setup", Root() / "usr/bin/sqlserver-standin"}) {
        const RunResult r = RunCommand({"readelf", "--dynamic", binary.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, AllOf(Not(HasSubstr("RPATH")), Not(HasSubstr("RUNPATH")), Not(HasSubstr(VELM_BUILD_DIR))))
            << binary;
    }

    // Started through the command on the PATH, the program finds the distribution in its real folder.
    RunResult r = RunProgram(Command(), {"--check-distribution"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(fs::canonical(ProgramFolder()).string() + "/"));

    // The installed stand-in serves an installation by the installed program.
    ::setenv("VELM_STANDIN", (Root() / "usr/bin/sqlserver-standin").c_str(), 1);
    harness::Standin standin;
    ::unsetenv("VELM_STANDIN");
    const std::string database = FreshDatabaseName().toStdString();
    r = RunProgram(Command(),
                   {"--unattended", "--server", standin.server(), "--database", database, "--user", "sa",
                    "--password-env", "VELM_TEST_PW", "--create-database", "--show-exception-info"},
                   {"VELM_TEST_PW=" + standin.password()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(standin.readTrace(), "LOGIN user=sa database=" + database))
        << standin.readTrace().substr(0, 2000);
    ExpectTablesHoldTheirFiles(standin, QString::fromStdString(database), ProgramFolder().string() + "/");
}

}  // namespace
