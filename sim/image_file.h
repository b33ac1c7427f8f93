// A player's memory image in the machine directory: `<name>.img`, written as `<name>.img.tmp`,
// synced and renamed over the old one, so a save that is cut short leaves the previous image.
// `<name>.lock` carries an exclusive advisory lock for as long as this object lives: the process
// that holds the player is the only one that may change its image, and a second one is refused.
// An image that cannot be read as this player's is moved aside to `<name>.img.damaged[.k]`
// and reported; it is never overwritten or emptied in place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/memory_image.h"
#include "sim/player_identity.h"
#include "sim/track_store.h"

namespace sim {

class ImageFile {
 public:
  enum class SaveStep : unsigned char { kWrite, kSync, kRename };
  // Test seam: called before each step of a save; true makes that step fail.
  using SaveHook = std::function<bool(SaveStep)>;

  struct Acquired {
    std::unique_ptr<ImageFile> file;
    bool locked = false;  // another process (or another holder here) has the player
    std::string error;
  };
  // Locks the player `name` of directory `dir` (created when missing). `name` is letters,
  // digits, '-' and '_'.
  static Acquired Acquire(const std::filesystem::path& dir, std::string_view name);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  enum class LoadStatus : unsigned char {
    kNoImage,  // first start: the memory is empty
    kLoaded,
    kKeptAside,  // the image was damaged or foreign; moved to `kept_aside`, memory empty
    kFailed,     // the image could not be read or moved aside; nothing was changed
  };
  struct Loaded {
    LoadStatus status = LoadStatus::kNoImage;
    ImageProblem problem = ImageProblem::kNone;
    std::filesystem::path kept_aside;
    std::vector<StoredTrack> tracks;
    std::string error;
  };
  // Also removes the temporary file of a save that an earlier process did not finish.
  Loaded Load(const PlayerIdentity& identity);

  // Writes the whole memory. False, with the reason in `error`, when any step failed; the
  // previous image is then still in place.
  bool Save(const PlayerIdentity& identity, const std::vector<StoredTrack>& tracks,
            std::string* error);

  void set_save_hook(SaveHook hook) { save_hook_ = std::move(hook); }
  const std::filesystem::path& image_path() const { return image_path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  ImageFile(std::filesystem::path dir, const std::string& name, int lock_fd);
  bool Fails(SaveStep step) const { return save_hook_ && save_hook_(step); }

  std::filesystem::path dir_;
  std::filesystem::path image_path_;
  std::filesystem::path temp_path_;
  std::filesystem::path lock_path_;
  int lock_fd_;
  SaveHook save_hook_;
};

}  // namespace sim
