#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the test is done. Shared by the engine and translation-table tests.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path p =
                std::filesystem::temp_directory_path() /
                ("torvek-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes a file of the folder; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = file(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + p);
        return p;
    }

    // Copies a table and every file beside it with the same base name, in any case (as the
    // DOS programs name them), into the folder; returns the copy's path.
    std::string copyTable(const std::string& tablePath) const {
        const std::filesystem::path src(tablePath);
        const std::string stem = lower(src.stem().string());
        for (const auto& e : std::filesystem::directory_iterator(src.parent_path()))
            if (e.is_regular_file() && lower(e.path().stem().string()) == stem) {
                const std::filesystem::path to = path_ / e.path().filename();
                copyRetrying(e.path(), to);
                std::filesystem::permissions(
                    to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                    std::filesystem::perm_options::add);
            }
        return (path_ / src.filename()).string();
    }

  private:
    // Another test running at the same time may have the table open: on Windows its lock
    // keeps others from reading the file until it is closed, a moment later.
    static void copyRetrying(const std::filesystem::path& from, const std::filesystem::path& to) {
        for (int attempt = 0;; ++attempt) {
            try {
                std::filesystem::copy_file(from, to,
                                           std::filesystem::copy_options::overwrite_existing);
                return;
            } catch (const std::filesystem::filesystem_error&) {
                if (attempt == 200) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    static std::string lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    }

    std::filesystem::path path_;
};

}  // namespace testsupport
