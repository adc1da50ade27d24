/*
 * Connects libsndfile to a file descriptor that the sink owns, through callbacks for ordinary
 * files and directly for pipes. The callbacks receive the sink as their user pointer, and a failed
 * write leaves its errno there. Close weighs that errno together with the results of closing; the
 * destructor only releases what is still open and reports nothing.
 */
#include "sound_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

namespace aec_tool {
namespace {

SoundSink& Sink(void* user) {
  return *static_cast<SoundSink*>(user);
}

sf_count_t Length(void* user) {
  struct stat status {};
  if (::fstat(Sink(user).descriptor(), &status) != 0) return -1;
  return static_cast<sf_count_t>(status.st_size);
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  return static_cast<sf_count_t>(::lseek(Sink(user).descriptor(), offset, whence));
}

// Loops because read may return fewer bytes than asked. End of file or an error ends the loop, and
// the short count tells libsndfile.
sf_count_t Read(void* data, sf_count_t count, void* user) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(Sink(user).descriptor(), static_cast<char*>(data) + done,
                               static_cast<std::size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

// A partial write continues where it stopped: if 1000 of 4096 bytes go out, the next call starts
// at offset 1000 with 3096 left.
sf_count_t Write(const void* data, sf_count_t count, void* user) {
  SoundSink& sink = Sink(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(sink.descriptor(), static_cast<const char*>(data) + done,
                                static_cast<std::size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC stands in to keep the recorded error
      // nonzero.
      sink.NoteFailure(put < 0 ? errno : ENOSPC);
      break;
    }
    done += put;
  }
  return done;
}

sf_count_t Tell(void* user) {
  return static_cast<sf_count_t>(::lseek(Sink(user).descriptor(), 0, SEEK_CUR));
}

SF_VIRTUAL_IO kCallbacks{Length, Seek, Read, Write, Tell};

bool IsFifo(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

SoundSink::SoundSink(PendingOutput& output, SF_INFO& info) : target_(output.target().string()) {
  // Must be set before the open below, which can already call back into this sink for its
  // descriptor.
  descriptor_ = output.descriptor();
  output.ForgetDescriptor();
  // libsndfile tells a pipe by its descriptor and refuses the containers
  // that must go back to their header; through callbacks it would not know.
  if (IsFifo(descriptor_)) {
    // SF_FALSE keeps sf_close from closing the descriptor, which the sink closes itself on both
    // paths.
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
  } else {
    file_ = sf_open_virtual(&kCallbacks, SFM_WRITE, &info, this);
  }
  if (file_ == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    ::close(descriptor_);
    // The destructor does not run when a constructor throws, so the descriptor is released here.
    descriptor_ = -1;
    throw ToolError("cannot write '" + target_ + "': " + reason);
  }
}

SoundSink::~SoundSink() {
  if (file_ != nullptr) sf_close(file_);
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string SoundSink::Failure() const {
  return error_ != 0 ? std::strerror(error_) : sf_strerror(file_);
}

void SoundSink::Close() {
  // Fetched first, since the handle is gone after sf_close.
  const std::string library_error = sf_strerror(file_);
  // The encoder's last writes happen in here and may still set `error_`, so it is tested only
  // afterwards.
  const int close_result = sf_close(file_);
  file_ = nullptr;
  const int descriptor_result = ::close(descriptor_);
  // Saved at once, before later calls can change errno.
  const int descriptor_error = errno;
  descriptor_ = -1;
  // Both members are already cleared, so a throw leaves the destructor nothing to close twice. The
  // recorded write error comes first as the most specific cause.
  if (error_ != 0) throw ToolError("cannot write '" + target_ + "': " + std::strerror(error_));
  if (close_result != 0) throw ToolError("cannot write '" + target_ + "': " + library_error);
  if (descriptor_result != 0) {
    throw ToolError("cannot write '" + target_ + "': " + std::strerror(descriptor_error));
  }
}

}  // namespace aec_tool
