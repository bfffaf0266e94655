// TempDir - a scratch directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qelta::test {

// Creates a uniquely named directory when constructed and deletes the whole tree when destroyed,
// so an object must outlive the use of its files. Copying is deleted because two owners would
// remove the same tree.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qelta-platform-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, so the string holds the real name
        // afterwards.
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        // remove_all with an error code reports failures there instead of throwing from a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& data) const {
        std::ofstream(File(name), std::ios::binary) << data;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

}  // namespace qelta::test
