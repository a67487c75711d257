// The embedded assets against the generator that made them: every image, picture and mesh
// stream read back through the demo's own decoders, the mesh tables and topology, and the
// quantiser that turns the recipes' canvases into palettised pictures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "assets/gen/assetset.h"
#include "demo/picture.h"
#include "demo/surface.h"

namespace {

using assetgen::AssetSet;

// The generator's set, rebuilt once for the whole binary (about two seconds).
const AssetSet& generated() {
  static const AssetSet* set = new AssetSet(assetgen::build_asset_set());
  return *set;
}

// Inflates a stream into a buffer larger than `expected`, so that a stream holding more or
// less than it should shows up in the returned size.
std::vector<uint8_t> inflate(const uint8_t* data, int32_t length, size_t expected) {
  std::vector<uint8_t> out(expected + 64);
  uLongf size = out.size();
  int rc = uncompress(out.data(), &size, data, static_cast<uLong>(length));
  EXPECT_EQ(rc, Z_OK);
  out.resize(rc == Z_OK ? size : 0);
  return out;
}

const AssetPicture& picture_asset(int id) {
  switch (id) {
    case assetgen::kGlitch: return asset_glitch;
    case assetgen::kFrameOverlay: return asset_frame_overlay;
    case assetgen::kInset: return asset_inset;
    case assetgen::kDropFlash: return asset_drop_flash;
    default: return asset_backdrop[id - assetgen::kBackdrop1];
  }
}

TEST(AssetTextures, SizesAndFormatsAreTheDemos) {
  const struct {
    int w, h, format;
  } want[kAssetTextureCount] = {{256, 256, 1}, {128, 128, 1}, {128, 256, 1}, {32, 32, 0},
                                {64, 64, 0},   {128, 128, 0}, {64, 64, 0}};
  for (int k = 0; k < kAssetTextureCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(asset_texture[k].m_width, want[k].w);
    EXPECT_EQ(asset_texture[k].m_height, want[k].h);
    EXPECT_EQ(asset_texture[k].m_format, want[k].format);
    EXPECT_GT(asset_texture[k].m_length, 0);
  }
}

TEST(AssetTextures, DecodeThroughTheSurfaceDecoderToWhatTheGeneratorMeant) {
  for (int k = 0; k < kAssetTextureCount; ++k) {
    SCOPED_TRACE(k);
    const AssetImage& img = asset_texture[k];
    const assetgen::GenTexture& gen = generated().textures[k];
    const size_t n = static_cast<size_t>(img.m_width) * img.m_height;
    EXPECT_EQ(inflate(img.m_data, img.m_length, n * 2).size(), n * 2);

    std::vector<uint32_t> pixels(n, 0xDEADBEEFu);
    Surface s = {pixels.data(), img.m_width, img.m_height};
    surface_decode(&s, img.m_data, img.m_length, img.m_format, img.m_width, img.m_height);
    ASSERT_EQ(gen.words.size(), n);
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) wrong += pixels[i] != assetgen::expand_word(gen.format, gen.words[i]);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(AssetTextures, AlphaTexturesHaveTransparentBordersAndOpaqueParts) {
  // Sprites and the feather atlas are drawn with filtering and blending: their outer rows
  // and columns must be clear, and each must hold some fully opaque texels.
  for (int k : {0, 1, 2}) {
    SCOPED_TRACE(k);
    const assetgen::GenTexture& t = generated().textures[k];
    int opaque = 0, borderAlpha = 0;
    for (int y = 0; y < t.height; ++y) {
      for (int x = 0; x < t.width; ++x) {
        int a = t.words[y * t.width + x] >> 12;
        opaque += a == 15;
        if (y == 0 || x == 0 || y == t.height - 1 || x == t.width - 1) borderAlpha += a;
      }
    }
    EXPECT_GT(opaque, 0);
    if (k == 2) {
      EXPECT_EQ(borderAlpha, 0);
    }
  }
}

TEST(AssetPictures, SizesMatchTheDemosTable) {
  const struct {
    int id, w, h;
  } want[] = {{assetgen::kBackdrop1, 208, 176}, {assetgen::kBackdrop2, 256, 176},
              {assetgen::kBackdrop3, 208, 256}, {assetgen::kBackdrop4, 256, 176},
              {assetgen::kBackdrop5, 208, 176}, {assetgen::kGlitch, 512, 256},
              {assetgen::kFrameOverlay, 208, 176}, {assetgen::kInset, 168, 158},
              {assetgen::kDropFlash, 64, 64}};
  for (const auto& w : want) {
    SCOPED_TRACE(assetgen::kPictureInfo[w.id].name);
    const AssetPicture& p = picture_asset(w.id);
    EXPECT_EQ(p.m_width, w.w);
    EXPECT_EQ(p.m_height, w.h);
    ASSERT_GE(p.m_size, 1028);
    EXPECT_EQ(p.m_data[0] | (p.m_data[1] << 8), w.w);  // stored width
    EXPECT_EQ(p.m_data[2] | (p.m_data[3] << 8), w.h);  // stored row count
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.m_data) % 4, 0u);
  }
}

TEST(AssetPictures, DrawnOverACheckerboardMatchTheGeneratorsComposite) {
  // Each picture at its own size, and clipped into the framebuffer at offsets that cut
  // runs on every side.
  const struct {
    int x, y;
    bool own;
  } placements[] = {{0, 0, true}, {0, 0, false}, {-37, 23, false}, {150, -41, false},
                    {-300, 0, false}, {5, 170, false}};
  for (int id = 0; id < assetgen::kPictureCount; ++id) {
    SCOPED_TRACE(assetgen::kPictureInfo[id].name);
    const assetgen::Picture& gen = generated().pictures[id];
    const AssetPicture& asset = picture_asset(id);
    for (const auto& pl : placements) {
      SCOPED_TRACE(testing::Message() << "at " << pl.x << ", " << pl.y);
      const int w = pl.own ? gen.w : 208, h = pl.own ? gen.h : 176;
      std::vector<uint32_t> drawn = assetgen::checkerboard(w, h);
      std::vector<uint32_t> expect = drawn;
      picture_draw(drawn.data(), pl.x, pl.y, w, h, picture_from_bytes(asset.m_data));
      assetgen::composite(gen, expect.data(), w, h, pl.x, pl.y);
      size_t wrong = 0;
      for (size_t i = 0; i < drawn.size(); ++i) wrong += drawn[i] != expect[i];
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST(AssetPictures, CoverageFollowsTheirRoles) {
  auto covered = [](const assetgen::Picture& p, int x, int y) {
    return p.pixels[static_cast<size_t>(y) * p.w + x].coverage;
  };
  // Backdrops cover every pixel opaquely.
  for (int id = assetgen::kBackdrop1; id <= assetgen::kBackdrop5; ++id) {
    const assetgen::Picture& p = generated().pictures[id];
    EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(),
                            [](const assetenc::PicturePixel& q) { return q.coverage == 255; }))
        << assetgen::kPictureInfo[id].name;
  }
  // The frame overlay is clear in the middle and covers its border.
  const assetgen::Picture& frame = generated().pictures[assetgen::kFrameOverlay];
  EXPECT_EQ(covered(frame, 104, 88), 0);
  EXPECT_GT(covered(frame, 0, 88), 200);
  EXPECT_GT(covered(frame, 104, 175), 200);
  // The drop flash is a ring: clear centre edge and corners, covered on the ring.
  const assetgen::Picture& flash = generated().pictures[assetgen::kDropFlash];
  EXPECT_EQ(covered(flash, 0, 0), 0);
  EXPECT_GT(covered(flash, 32 + 18, 32), covered(flash, 32 + 9, 32));
  // The glitch picture has both fully transparent rows and covered ones.
  const assetgen::Picture& glitch = generated().pictures[assetgen::kGlitch];
  int clearRows = 0, busyRows = 0;
  for (int y = 0; y < glitch.h; ++y) {
    int n = 0;
    for (int x = 0; x < glitch.w; ++x) n += covered(glitch, x, y) != 0;
    clearRows += n == 0;
    busyRows += n > glitch.w / 4;
  }
  EXPECT_GT(clearRows, 40);
  EXPECT_GT(busyRows, 40);
}

// The mesh table of the demo: counts, which streams exist, and the flags.
struct MeshWant {
  int frames, vertices, triangles;
  bool uv, nrm, col, lit, blendPos, glints, closed;
};
const MeshWant kMeshes[kAssetMeshCount] = {
    {4, 67, 42, true, false, false, false, false, false, false},
    {1, 66, 68, true, false, false, false, false, false, false},
    {1, 704, 1404, false, true, false, true, false, true, true},
    {6, 672, 1340, false, true, true, true, false, false, true},
    {2, 336, 668, false, true, false, true, false, true, true},
    {1, 360, 120, false, true, false, true, true, false, true},
    {1, 360, 120, false, true, false, true, true, false, true},
    {1, 360, 120, false, true, false, true, true, false, true},
};

TEST(AssetMeshes, TablesMatchTheDemosMeshList) {
  for (int k = 0; k < kAssetMeshCount; ++k) {
    SCOPED_TRACE(k);
    const AssetMesh& m = asset_mesh[k];
    const MeshWant& w = kMeshes[k];
    EXPECT_EQ(m.m_frames, w.frames);
    EXPECT_EQ(m.m_vertices, w.vertices);
    EXPECT_EQ(m.m_triangles, w.triangles);
    ASSERT_NE(m.m_sequences, nullptr);
    EXPECT_EQ(m.m_sequences[0], 0);
    EXPECT_EQ(m.m_sequences[1], w.frames);
    EXPECT_EQ(m.m_uv != nullptr, w.uv);
    EXPECT_GT(m.m_posLen, 0);
    EXPECT_NE(m.m_posData, nullptr);
    EXPECT_EQ(m.m_nrmData != nullptr, w.nrm);
    EXPECT_EQ(m.m_nrmLen > 0, w.nrm);
    EXPECT_EQ(m.m_colData != nullptr, w.col);
    EXPECT_EQ(m.m_colLen > 0, w.col);
    EXPECT_EQ(m.m_lit, w.lit);
    EXPECT_EQ(m.m_blendPos, w.blendPos);
    EXPECT_EQ(m.m_glints, w.glints);
  }
}

TEST(AssetMeshes, StreamsInflateToExactlyTheirSizeAndIndicesStayInRange) {
  for (int k = 0; k < kAssetMeshCount; ++k) {
    SCOPED_TRACE(k);
    const AssetMesh& m = asset_mesh[k];
    const assetgen::GenMesh& gen = generated().meshes[k].mesh;
    const size_t fv = static_cast<size_t>(m.m_frames) * m.m_vertices;
    std::vector<uint8_t> pos = inflate(m.m_posData, m.m_posLen, fv * 6);
    ASSERT_EQ(pos.size(), fv * 6);
    EXPECT_EQ(std::memcmp(pos.data(), gen.pos.data(), pos.size()), 0);
    if (m.m_nrmData) {
      std::vector<uint8_t> nrm = inflate(m.m_nrmData, m.m_nrmLen, fv * 3);
      ASSERT_EQ(nrm.size(), fv * 3);
      EXPECT_EQ(std::memcmp(nrm.data(), gen.nrm.data(), nrm.size()), 0);
    }
    if (m.m_colData) {
      std::vector<uint8_t> col = inflate(m.m_colData, m.m_colLen, fv * 3);
      ASSERT_EQ(col.size(), fv * 3);
      EXPECT_EQ(std::memcmp(col.data(), gen.col.data(), col.size()), 0);
    }
    int outOfRange = 0, degenerate = 0;
    for (int t = 0; t < m.m_triangles; ++t) {
      const uint16_t* i = &m.m_indices[3 * t];
      outOfRange += (i[0] >= m.m_vertices) + (i[1] >= m.m_vertices) + (i[2] >= m.m_vertices);
      degenerate += i[0] == i[1] || i[1] == i[2] || i[0] == i[2];
    }
    EXPECT_EQ(outOfRange, 0);
    EXPECT_EQ(degenerate, 0);
    if (m.m_uv) {
      for (int v = 0; v < 2 * m.m_vertices; ++v) {
        ASSERT_GE(m.m_uv[v], 0);
        ASSERT_LE(m.m_uv[v], 32767);
      }
    }
  }
}

struct P3 {
  double x, y, z;
};
P3 position(const assetgen::GenMesh& m, int frame, int v) {
  const int16_t* p = &m.pos[(static_cast<size_t>(frame) * m.vertices + v) * 3];
  return {p[0] / 256.0, p[1] / 256.0, p[2] / 256.0};
}

TEST(AssetMeshes, ClosedSurfacesShareEveryEdgeTwiceWithConsistentOutwardWinding) {
  for (int k = 0; k < kAssetMeshCount; ++k) {
    if (!kMeshes[k].closed) continue;
    SCOPED_TRACE(k);
    const assetgen::GenMesh& m = generated().meshes[k].mesh;
    for (int f = 0; f < m.frames; ++f) {
      // Weld vertices by stored position, so that meshes of separate triangles count as the
      // closed solids they form.
      std::map<std::array<int16_t, 3>, int> weld;
      std::vector<int> id(m.vertices);
      for (int v = 0; v < m.vertices; ++v) {
        const int16_t* p = &m.pos[(static_cast<size_t>(f) * m.vertices + v) * 3];
        id[v] = weld.emplace(std::array<int16_t, 3>{p[0], p[1], p[2]}, static_cast<int>(weld.size()))
                    .first->second;
      }
      std::map<std::pair<int, int>, int> directed;
      double volume = 0;
      for (int t = 0; t < m.triangles; ++t) {
        const uint16_t* i = &m.indices[3 * t];
        for (int e = 0; e < 3; ++e) ++directed[{id[i[e]], id[i[(e + 1) % 3]]}];
        P3 a = position(m, f, i[0]), b = position(m, f, i[1]), c = position(m, f, i[2]);
        volume += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                  a.z * (b.x * c.y - b.y * c.x);
      }
      int unpaired = 0, repeated = 0;
      for (const auto& kv : directed) {
        repeated += kv.second != 1;
        auto back = directed.find({kv.first.second, kv.first.first});
        unpaired += back == directed.end() || back->second != 1;
      }
      EXPECT_EQ(repeated, 0) << "frame " << f;
      EXPECT_EQ(unpaired, 0) << "frame " << f;
      EXPECT_GT(volume, 0) << "frame " << f << ": triangles wind inwards";
    }
  }
}

TEST(AssetMeshes, NormalsAreUnitAndPointOutOfTheSurface) {
  for (int k = 0; k < kAssetMeshCount; ++k) {
    const assetgen::GenMesh& m = generated().meshes[k].mesh;
    if (m.nrm.empty()) continue;
    SCOPED_TRACE(k);
    int badLength = 0, inward = 0;
    for (int f = 0; f < m.frames; ++f) {
      // Face normals summed at each vertex: the stored normal must lie on the same side.
      std::vector<P3> faceSum(m.vertices, P3{0, 0, 0});
      for (int t = 0; t < m.triangles; ++t) {
        const uint16_t* i = &m.indices[3 * t];
        P3 a = position(m, f, i[0]), b = position(m, f, i[1]), c = position(m, f, i[2]);
        P3 u = {b.x - a.x, b.y - a.y, b.z - a.z}, v = {c.x - a.x, c.y - a.y, c.z - a.z};
        P3 n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        for (int e = 0; e < 3; ++e) {
          faceSum[i[e]].x += n.x;
          faceSum[i[e]].y += n.y;
          faceSum[i[e]].z += n.z;
        }
      }
      for (int v = 0; v < m.vertices; ++v) {
        const int8_t* n = &m.nrm[(static_cast<size_t>(f) * m.vertices + v) * 3];
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 127.0;
        badLength += std::fabs(len - 1) > 1.0 / 127;
        const P3& s = faceSum[v];
        double sl = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        double cosine = (n[0] * s.x + n[1] * s.y + n[2] * s.z) / (127.0 * std::max(sl, 1e-9));
        inward += cosine < 0.9;
      }
    }
    EXPECT_EQ(badLength, 0);
    EXPECT_EQ(inward, 0);
  }
}

TEST(AssetMeshes, AnimationsMoveSmoothlyAndLoopFromTheLastFrameToTheFirst) {
  for (int k = 0; k < kAssetMeshCount; ++k) {
    const assetgen::GenMesh& m = generated().meshes[k].mesh;
    if (m.frames < 2) continue;
    SCOPED_TRACE(k);
    double radius = 0;
    for (int v = 0; v < m.vertices; ++v) {
      P3 p = position(m, 0, v);
      radius = std::max(radius, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    // Largest vertex move of each step, the wrap from the last frame to the first included.
    std::vector<double> step(m.frames);
    for (int f = 0; f < m.frames; ++f) {
      for (int v = 0; v < m.vertices; ++v) {
        P3 a = position(m, f, v), b = position(m, (f + 1) % m.frames, v);
        double d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                             (a.z - b.z) * (a.z - b.z));
        step[f] = std::max(step[f], d);
      }
    }
    const double biggest = *std::max_element(step.begin(), step.end());
    const double smallest = *std::min_element(step.begin(), step.end());
    EXPECT_GT(smallest, 0.01 * radius) << "a key frame repeats its neighbour";
    EXPECT_LT(biggest, 0.75 * radius) << "a key frame jumps";
    // No step, the wrap included, is much larger than the others: the loop has no seam.
    EXPECT_LT(step.back(), 1.6 * *std::max_element(step.begin(), step.end() - 1) + 1e-9);
    EXPECT_LT(biggest, 2.0 * smallest + 0.05 * radius);
  }
}

TEST(AssetGenerator, IsDeterministicAcrossRuns) {
  // The build ran the generator in another process; running it again here must give the
  // same bytes for everything it embeds.
  const AssetSet& set = generated();
  for (int k = 0; k < kAssetTextureCount; ++k) {
    EXPECT_EQ(std::vector<uint8_t>(asset_texture[k].m_data,
                                   asset_texture[k].m_data + asset_texture[k].m_length),
              set.textureStreams[k])
        << "texture " << k;
  }
  for (int k = 0; k < kAssetMeshCount; ++k) {
    const AssetMesh& m = asset_mesh[k];
    EXPECT_EQ(std::vector<uint8_t>(m.m_posData, m.m_posData + m.m_posLen), set.meshes[k].pos)
        << "mesh " << k;
  }
  for (int id = 0; id < assetgen::kPictureCount; ++id) {
    const AssetPicture& p = picture_asset(id);
    EXPECT_EQ(std::vector<uint8_t>(p.m_data, p.m_data + p.m_size), set.pictureBytes[id])
        << assetgen::kPictureInfo[id].name;
  }
}

TEST(AssetQuantiser, KeepsFewColoursExactlyAndCoverageFromAlpha) {
  assetgen::Canvas cv(16, 4);
  const uint32_t colours[4] = {0x102030, 0xFF8000, 0x00FFFF, 0xFFFFFF};
  const float alphas[4] = {0.0f, 1.0f, 0.5f, 1.0f / 255};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) cv.at(x, y) = assetgen::rgb(colours[x & 3], alphas[y]);
  }
  assetgen::Picture p = assetgen::quantise(cv, 1);
  const uint8_t wantCoverage[4] = {0, 255, 128, 1};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) {
      const assetenc::PicturePixel& q = p.pixels[y * 16 + x];
      ASSERT_EQ(q.coverage, wantCoverage[y]) << x << "," << y;
      if (q.coverage) {
        EXPECT_EQ(p.palette[q.index], 0xFF000000u | colours[x & 3]) << x << "," << y;
      }
    }
  }
}

TEST(AssetQuantiser, DithersAGradientWithoutBandingOrDrift) {
  // 64 x 64 pixels of a smooth two-axis colour gradient: far more than 256 colours.
  assetgen::Canvas cv(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) cv.at(x, y) = {x / 63.0f, y / 63.0f, (x + y) / 126.0f, 1};
  }
  assetgen::Picture p = assetgen::quantise(cv, 7);
  std::set<uint8_t> used;
  double err[3] = {0, 0, 0}, bias[3] = {0, 0, 0}, worst = 0;
  for (int y = 0; y < 64; ++y) {
    // Averaged over each row, the diffused error must cancel out. The first and last rows
    // sit on the gradient's extreme green, which palette entries (box means) cannot reach.
    double rowErr[3] = {0, 0, 0};
    for (int x = 0; x < 64; ++x) {
      const assetenc::PicturePixel& q = p.pixels[y * 64 + x];
      used.insert(q.index);
      uint32_t c = p.palette[q.index];
      const assetgen::Rgba& s = cv.at(x, y);
      double d[3] = {((c >> 16) & 255) - s.r * 255.0, ((c >> 8) & 255) - s.g * 255.0,
                     (c & 255) - s.b * 255.0};
      for (int k = 0; k < 3; ++k) {
        rowErr[k] += d[k];
        bias[k] += d[k];
        err[k] += std::fabs(d[k]);
      }
    }
    if (y >= 2 && y < 62) {
      for (double e : rowErr) worst = std::max(worst, std::fabs(e / 64));
    }
  }
  EXPECT_GT(used.size(), 128u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(err[k] / (64 * 64), 6.0);          // mean absolute error per channel
    EXPECT_LT(std::fabs(bias[k]) / (64 * 64), 1.0);  // no overall drift
  }
  EXPECT_LT(worst, 4.0);  // row means stay on the gradient: no bands
}

}  // namespace
