#include "app/ChosenFiles.h"

#include <sys/stat.h>

#include <utility>

namespace fildor {

ChosenFiles::ChosenFiles(Background &background, TakeIn takeIn)
    : background_(background), takeIn_(std::move(takeIn)) {}

ChosenFiles::~ChosenFiles() { *alive_ = false; }

void ChosenFiles::add(const std::filesystem::path &file) {
  waiting_.push_back(file);
  if (!reading_)
    readWaiting();
}

void ChosenFiles::readWaiting() {
  reading_ = true;
  std::vector<std::filesystem::path> files = std::move(waiting_);
  waiting_.clear();
  background_.examine<std::vector<Found>>(
      [files = std::move(files)](std::stop_token) {
        std::vector<Found> found;
        found.reserve(files.size());
        for (const auto &file : files) {
          Found one{file, false, std::nullopt};
          // A pipe would block the worker that reads it for ever; a link is not
          // the person's document. A file not there yet is taken in all the
          // same (its intake says what became of it).
          struct stat info {};
          one.regular =
              ::lstat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode);
          if (one.regular)
            one.identity = FileIdentity::of(file);
          found.push_back(std::move(one));
        }
        return found;
      },
      [this, alive = alive_](std::vector<Found> found) {
        if (!*alive)
          return;
        reading_ = false;
        for (Found &one : found)
          if (one.regular)
            takeIn_(one.file, std::move(one.identity));
        if (*alive && !reading_ && !waiting_.empty())
          readWaiting();
      });
}

} // namespace fildor
