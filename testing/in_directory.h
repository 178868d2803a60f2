// Runs a test in a directory for the life of the object and goes back to the one it left:
// the data-set files and some definition files are read from the current directory.
#pragma once

#include <filesystem>

namespace deftest {

class in_directory {
  public:
    explicit in_directory(const std::filesystem::path& dir)
        : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~in_directory() { std::filesystem::current_path(saved_); }
    in_directory(const in_directory&) = delete;
    in_directory& operator=(const in_directory&) = delete;

  private:
    std::filesystem::path saved_;
};

}  // namespace deftest
