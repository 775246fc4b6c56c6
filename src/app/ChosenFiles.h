#pragma once
// Files the person adds by hand (picked in the dialog, dropped on the panel,
// imported): each is checked (a regular file, or none there yet) and its
// identity read on a thread of its own, since it may lie on a share that stops answering,
// and handed on in the order they were added. One read at a time reads every
// file added meanwhile, so a stack of files arrives together. Not on the scan
// folder's look threads: a file from elsewhere never waits behind a scan folder
// that hangs.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/Background.h"
#include "app/FileIdentity.h"

namespace fildor {

class ChosenFiles {
public:
  // On the main thread, in the order the files were added; `identity` is absent
  // where no file is there (yet). Not called for anything that is not a regular
  // file.
  using TakeIn = std::function<void(const std::filesystem::path &file,
                                    std::optional<FileIdentity> identity)>;

  ChosenFiles(Background &background, TakeIn takeIn);
  ~ChosenFiles();

  ChosenFiles(const ChosenFiles &) = delete;
  ChosenFiles &operator=(const ChosenFiles &) = delete;

  void add(const std::filesystem::path &file);
  // Whether a file added is still being read.
  bool reading() const { return reading_ || !waiting_.empty(); }

private:
  struct Found {
    std::filesystem::path file;
    bool regular = false;
    std::optional<FileIdentity> identity;
  };
  // Reads the files waiting, on a worker.
  void readWaiting();

  Background &background_;
  TakeIn takeIn_;
  // Added while a read was under way.
  std::vector<std::filesystem::path> waiting_;
  bool reading_ = false;
  // False once this object is gone: a read under way hands nothing on.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace fildor
