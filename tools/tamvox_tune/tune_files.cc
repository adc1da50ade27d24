#include "tune_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "output_target.h"

namespace tamvox_tune {

namespace {

std::string SystemError(int error) {
  return std::strerror(error);
}

// A temporary file beside `target`, removed unless released.
class TemporaryFile {
 public:
  // `file` is where `target` leads once its links are followed.
  TemporaryFile(const std::string& target, const std::string& file)
      : name_(file + ".tmp-XXXXXX"), file_(file) {
    descriptor_ = mkstemp(name_.data());
    if (descriptor_ < 0) {
      const int error = errno;
      name_.clear();
      throw TuneError("cannot write " + target + ": " + SystemError(error));
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!name_.empty()) unlink(name_.c_str());
  }

  void Write(const std::string& target, const std::string& contents) {
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
      // A write may take only part of the data: if 4096 of 10000 bytes go out, the next pass
      // starts at offset 4096 with 5904 left.
      const ssize_t written = write(descriptor_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw TuneError("cannot write " + target + ": " + SystemError(errno));
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    // mkstemp creates the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    umask(mask);
    fchmod(descriptor_, 0666 & ~mask);
    const int result = close(descriptor_);
    // Reset before the result is checked, so the destructor does not close the descriptor again if
    // close failed.
    descriptor_ = -1;
    if (result != 0) throw TuneError("cannot write " + target + ": " + SystemError(errno));
  }

  void RenameTo(const std::string& target) {
    // Never over what is not a regular file, even if it became one meanwhile.
    const std::string problem = tool_output::ReplaceProblem(file_);
    if (!problem.empty()) throw TuneError("cannot write " + target + ": " + problem);
    if (rename(name_.c_str(), file_.c_str()) != 0) {
      throw TuneError("cannot write " + target + ": " + SystemError(errno));
    }
    name_.clear();
  }

 private:
  std::string name_;
  std::string file_;
  int descriptor_ = -1;
};

// Writes all of `contents` to a character device or a FIFO in place.
void WriteThrough(const std::string& target, const tool_output::OutputTarget& resolved,
                  const std::string& contents) {
  const int descriptor = tool_output::OpenWriteThrough(resolved);
  if (descriptor < 0) throw TuneError("cannot write " + target + ": " + SystemError(errno));
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = write(descriptor, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      close(descriptor);
      throw TuneError("cannot write " + target + ": " + SystemError(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (close(descriptor) != 0) throw TuneError("cannot write " + target + ": " + SystemError(errno));
}

}  // namespace

std::vector<std::uint8_t> ReadBlockFile(const std::string& path, std::size_t size) {
  const int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) throw TuneError("cannot read " + path + ": " + SystemError(errno));
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[4096];
  while (true) {
    const ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(descriptor);
      throw TuneError("cannot read " + path + ": " + SystemError(error));
    }
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
    // Stop early on something far too large instead of reading it all.
    if (data.size() > size) break;
  }
  close(descriptor);
  if (data.size() != size) {
    // After an early stop the full length is unknown, so an oversized file is reported only as
    // "more than" the expected size.
    const std::string actual =
        data.size() > size ? "more than " + std::to_string(size) : std::to_string(data.size());
    throw TuneError(path + " is " + actual + " bytes; a parameter block is " +
                    std::to_string(size) + " bytes");
  }
  return data;
}

void WriteFilesAtomically(const std::vector<std::pair<std::string, std::string>>& files) {
  // A directory is named as such, not by what renaming onto it answers; a
  // link is followed to its file; a device or a FIFO is written in place,
  // never replaced (output_target.h).
  std::vector<tool_output::OutputTarget> resolved(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& target = files[i].first;
    if (!target.empty() && target.back() == '/') {
      throw TuneError("cannot write " + target + ": it is a directory");
    }
    const std::string problem = tool_output::ResolveOutput(target, resolved[i]);
    if (!problem.empty()) throw TuneError("cannot write " + target + ": " + problem);
  }
  std::vector<std::unique_ptr<TemporaryFile>> temporaries(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (resolved[i].write_through) continue;
    temporaries[i] = std::make_unique<TemporaryFile>(files[i].first, resolved[i].file.string());
    temporaries[i]->Write(files[i].first, files[i].second);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (resolved[i].write_through) {
      WriteThrough(files[i].first, resolved[i], files[i].second);
    } else {
      temporaries[i]->RenameTo(files[i].first);
    }
  }
}

}  // namespace tamvox_tune
