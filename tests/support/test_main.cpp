// The test programs' main: each process writes its temporary files in a folder of its own
// (gtest's TempDir() reads TEST_TMPDIR), so the cases ctest runs side by side, and the test runs
// of other checkouts on the same machine, never write the same file. The folder goes when the
// tests are done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool is_death_test_child(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) {
            return true;  // it writes in its parent's folder (TEST_TMPDIR is inherited)
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string folder;
    if (!is_death_test_child(argc, argv)) {
        const char* base = std::getenv("TEST_TMPDIR");
        if (base == nullptr || base[0] == '\0') {
            base = std::getenv("TMPDIR");
        }
        std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
        pattern += "/rovik-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            std::fprintf(stderr, "test main: cannot create a temporary folder like %s\n",
                         pattern.c_str());
            return 1;
        }
        folder = name.data();
        setenv("TEST_TMPDIR", folder.c_str(), 1);
    }
    const int status = RUN_ALL_TESTS();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return status;
}
