// A temporary drive C: for one test, removed afterwards. The user's cache folder (where
// the comparison library keeps what it learnt about templates) is one of its folders
// too, so no test reads or writes the real one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempDrive {
public:
    TempDrive() {
        char pattern[] = "/tmp/tavolund-drive-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("TAVOLUND_DRIVE_C", root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cacheHome().c_str(), 1);
    }
    ~TempDrive() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        ::unsetenv("TAVOLUND_DRIVE_C");
        ::unsetenv("XDG_CACHE_HOME");
    }

    std::string cacheHome() const { return root + "/cache"; }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    std::string folder() const { return root + "/POS/FINGER"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    // Private, as the program makes its folders and files, whatever the umask.
    void makeFolder() const {
        std::filesystem::create_directories(folder());
        for (const std::string& f : {root + "/POS", folder()})
            std::filesystem::permissions(f, std::filesystem::perms::owner_all);
    }

    void write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        {
            std::ofstream out(file(name), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        std::error_code ec; // a link or a folder keeps its mode
        if (std::filesystem::symlink_status(file(name), ec).type() ==
            std::filesystem::file_type::regular)
            std::filesystem::permissions(
                file(name),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    }
    std::vector<unsigned char> read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    std::string root;
};

// A template file: finger index, length, bytes, all little-endian.
inline std::vector<unsigned char> TemplateFile(int finger, std::vector<unsigned char> bytes,
                                               long statedLength = -1) {
    auto n = static_cast<unsigned>(statedLength < 0 ? bytes.size() : statedLength);
    auto f = static_cast<unsigned>(finger);
    std::vector<unsigned char> out;
    out.reserve(8 + bytes.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(f >> shift));
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(n >> shift));
    for (unsigned char b : bytes)
        out.push_back(b);
    return out;
}
