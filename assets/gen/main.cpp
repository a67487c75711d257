// solenvar-assetgen: runs every asset recipe, then writes the C++ source that embeds the
// results (--out FILE) and/or the contact sheet PNGs (--contact DIR).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/gen/assetset.h"

namespace {

// Returns the exit status for a bad command line, so that main can return the call directly;
// failures while working exit with 1.
int usage() {
  std::fprintf(stderr, "usage: solenvar-assetgen [--out FILE.cpp] [--contact DIR] [--sizes]\n");
  return 2;
}

// Creates `dir` and any missing parents, as `mkdir -p` does; false (with errno) on failure.
bool make_directories(const std::string& dir) {
  // Starts at 1 so that a leading slash gives no empty name. "a/b/c" makes "a", "a/b" and then the
  // whole path, once no slash is left.
  for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    // EEXIST also comes back when a plain file has the name, which is why the finished path is
    // checked with stat below.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  // stat succeeded, so errno has to be set by hand for the caller's message.
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, contact;
  bool sizes = false;
  for (int i = 1; i < argc; ++i) {
    // An option given last, without its value, fails this test and ends in the usage text.
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--contact") && i + 1 < argc) {
      contact = argv[++i];
    } else if (!std::strcmp(argv[i], "--sizes")) {
      sizes = true;
    } else {
      return usage();
    }
  }
  if (out.empty() && contact.empty() && !sizes) return usage();
  for (const std::string* name : {&out, &contact}) {
    // Catches a forgotten value: in "--out --sizes" the second option was taken as the file name.
    if (!name->empty() && (*name)[0] == '-') {
      std::fprintf(stderr, "solenvar-assetgen: '%s' is not an output name (it starts with \"-\")\n",
                   name->c_str());
      return 2;
    }
  }
  // Done before the assets are built, so that an unusable folder is reported at once.
  if (!contact.empty() && !make_directories(contact)) {
    std::fprintf(stderr, "solenvar-assetgen: cannot make the folder '%s': %s\n", contact.c_str(),
                 std::strerror(errno));
    return 1;
  }

  const assetgen::AssetSet set = assetgen::build_asset_set();

  if (!out.empty()) {
    const std::string src = assetgen::emit_source(set);
    // Write to a temporary name first so that a failed run never leaves a partial source.
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    // The order matters: open, write in full, then close. The result of fclose counts because
    // buffered data may fail to reach the disk only then.
    if (!f || std::fwrite(src.data(), 1, src.size(), f) != src.size() || std::fclose(f) != 0) {
      std::perror(tmp.c_str());
      return 1;
    }
    // The temporary file sits beside the target, so the rename stays within one folder.
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::perror(out.c_str());
      return 1;
    }
  }
  // Runs after the source is in place, so a failure here does not undo it.
  if (!contact.empty() && !assetgen::write_contact_sheet(set, contact)) return 1;
  if (sizes) {
    for (int k = 0; k < 7; ++k) {
      std::printf("texture %d  %4d x %-4d format %d  %6zu bytes\n", k, set.textures[k].width,
                  set.textures[k].height, set.textures[k].format, set.textureStreams[k].size());
    }
    for (int k = 0; k < 8; ++k) {
      const assetgen::StoredMesh& m = set.meshes[k];
      std::printf("mesh %d  frames %d vertices %d triangles %d  pos %zu nrm %zu col %zu\n", k,
                  m.mesh.frames, m.mesh.vertices, m.mesh.triangles, m.pos.size(), m.nrm.size(),
                  m.col.size());
    }
    for (int i = 0; i < assetgen::kPictureCount; ++i) {
      std::printf("%-14s %4d x %-4d %7zu bytes\n", assetgen::kPictureInfo[i].name,
                  set.pictures[i].w, set.pictures[i].h, set.pictureBytes[i].size());
    }
  }
  return 0;
}
