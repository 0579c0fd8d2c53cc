// The two pictures the show puts up after the plasma, drawn in code.
//
// They are seen through the palette the plasma leaves behind, which has no greys and no reds:
// indices 0..191 climb from black to a bright blue, 192..255 are muted sea greens. Only the two
// entries the show fades ever turn white (7) or red (249), so they carry the lettering that is
// meant to light up, and nothing else may use them: a stray pixel in either would blink with it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace machine {
extern const uint8_t kRomFont8x16[256][16];
extern const uint8_t kRomFont8x8[256][8];
}  // namespace machine

namespace assets {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The second picture covers offsets 1..34000, so it ends 81 pixels into row 106.
constexpr int kBannerRows = 106;
constexpr int kGround = 166;

// ----- colours ---------------------------------------------------------------------------------

// 4x4 Bayer thresholds: gradients step only one DAC level at a time, and ordered dithering
// between neighbouring levels hides the bands without the noise of random dithering.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

float Threshold(int x, int y) {
    return (kBayer[y & 3][x & 3] + 0.5f) / 16.0f;
}

int Dithered(float level, int x, int y, int top) {
    return std::clamp(int(std::floor(level + Threshold(x, y))), 0, top);
}

// Blue ramp by DAC blue level 0..63. Each level has three indices; the last of each three is
// used, which skips 7 (level 2 would otherwise land on it).
uint8_t Blue(float level, int x, int y) {
    return uint8_t(3 * Dithered(level, x, y, 63) + 2);
}

// Sea-green ramp by DAC blue level 0..21 (green 19..25 throughout). 193 + 3q never hits 249.
uint8_t Sea(float level, int x, int y) {
    int q = Dithered(level, x, y, 21);
    return uint8_t(q == 21 ? 255 : 193 + 3 * q);
}

constexpr uint8_t kBlack = 0;
constexpr uint8_t kBrightBlue = 191;
constexpr uint8_t kBrightSea = 255;

// Small deterministic hash for textures: the pictures must come out byte-identical every build.
uint32_t Hash(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

float Noise(int x, int y) {
    return float(Hash(uint32_t(x), uint32_t(y)) & 0xFFFF) / 65535.0f;
}

float SmoothStep(float edge0, float edge1, float v) {
    float t = std::clamp((v - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// ----- canvas and masks --------------------------------------------------------------------------

struct Canvas {
    std::vector<uint8_t> px = std::vector<uint8_t>(kWidth * kHeight, kBlack);

    void Set(int x, int y, uint8_t c) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) px[y * kWidth + x] = c;
    }
};

// A set of screen pixels: a silhouette, a line of text, its outline or its shadow.
struct Mask {
    std::vector<uint8_t> on = std::vector<uint8_t>(kWidth * kHeight, 0);

    bool At(int x, int y) const {
        return x >= 0 && x < kWidth && y >= 0 && y < kHeight && on[y * kWidth + x];
    }
    void Set(int x, int y) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) on[y * kWidth + x] = 1;
    }
    void Rect(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y);
    }
    void Add(const Mask& other) {
        for (size_t i = 0; i < on.size(); ++i) on[i] |= other.on[i];
    }
};

Mask Moved(const Mask& m, int dx, int dy) {
    Mask out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (m.At(x - dx, y - dy)) out.Set(x, y);
    return out;
}

// Every pixel within `radius` (a rounded square) of the mask: outlines around lettering.
Mask Grown(const Mask& m, int radius) {
    Mask out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool hit = false;
            for (int dy = -radius; dy <= radius && !hit; ++dy)
                for (int dx = -radius; dx <= radius && !hit; ++dx)
                    hit = dx * dx + dy * dy <= radius * radius + radius && m.At(x + dx, y + dy);
            if (hit) out.Set(x, y);
        }
    return out;
}

struct Box {
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;  // inclusive
};

Box Bounds(const Mask& m) {
    Box b;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (m.At(x, y)) {
                b.x0 = std::min(b.x0, x);
                b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// Centres the ink, not the character cells: the ROM glyphs carry a blank column on the right.
Mask CentredAt(const Mask& m, int cx) {
    Box b = Bounds(m);
    return Moved(m, cx - (b.x0 + b.x1 + 1) / 2, 0);
}

template <typename Paint>
void Fill(Canvas& c, const Mask& m, Paint paint) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (m.At(x, y)) c.Set(x, y, paint(x, y));
}

// ----- lettering from the ROM fonts ------------------------------------------------------------

struct Font {
    const uint8_t* rows;
    int height;
    float Bit(uint8_t ch, int col, int row) const {
        if (col < 0 || col > 7 || row < 0 || row >= height) return 0;
        return float((rows[ch * height + row] >> (7 - col)) & 1);
    }
};

const Font kTall{&machine::kRomFont8x16[0][0], 16};
const Font kShort{&machine::kRomFont8x8[0][0], 8};

// Text blown up by (sx, sy). The glyph bits are sampled bilinearly and cut at one half, which
// rounds off the staircase a plain pixel repeat would leave on every diagonal.
Mask Text(std::string_view text, const Font& font, int x, int y, float sx, float sy,
          int tracking = 0) {
    Mask m;
    int cell_w = int(std::lround(8 * sx)), cell_h = int(std::lround(font.height * sy));
    int pen = x;
    for (char ch : text) {
        auto code = uint8_t(ch);
        for (int oy = 0; oy < cell_h; ++oy)
            for (int ox = 0; ox < cell_w; ++ox) {
                float u = (ox + 0.5f) / sx - 0.5f, v = (oy + 0.5f) / sy - 0.5f;
                int c0 = int(std::floor(u)), r0 = int(std::floor(v));
                float fu = u - c0, fv = v - r0;
                float ink = (1 - fu) * (1 - fv) * font.Bit(code, c0, r0) +
                            fu * (1 - fv) * font.Bit(code, c0 + 1, r0) +
                            (1 - fu) * fv * font.Bit(code, c0, r0 + 1) +
                            fu * fv * font.Bit(code, c0 + 1, r0 + 1);
                if (ink >= 0.5f) m.Set(pen + ox, y + oy);
            }
        pen += cell_w + tracking;
    }
    return m;
}

// Lettering that must read on a busy background: a black outline around the face and its
// extrusion, the extrusion stepping down-right in `side` (nearest layer first), then the face.
template <typename FacePaint, typename SidePaint>
void Emboss(Canvas& c, const Mask& face, int depth, FacePaint face_paint, SidePaint side) {
    Mask body = face;
    for (int d = 1; d <= depth; ++d) body.Add(Moved(face, d, d));
    Fill(c, Grown(body, 1), [](int, int) { return kBlack; });
    for (int d = depth; d >= 1; --d)
        Fill(c, Moved(face, d, d), [&](int x, int y) { return side(d, x, y); });
    Fill(c, face, face_paint);
}

// ----- the first picture: Grimvault under the moon ----------------------------------------------

constexpr int kMoonX = 286, kMoonY = 84, kMoonR = 15;

float SkyLevel(int x, int y) {
    float t = std::clamp(y / float(kGround), 0.0f, 1.0f);
    float level = 2.0f + 24.0f * std::pow(t, 1.7f);
    float d = std::hypot(float(x - kMoonX), float(y - kMoonY)) - kMoonR;
    if (d > 0) level += 20.0f * std::exp(-d / 14.0f);
    return std::min(level, 52.0f);
}

void Sky(Canvas& c) {
    for (int y = 0; y < kGround; ++y)
        for (int x = 0; x < kWidth; ++x) c.Set(x, y, Blue(SkyLevel(x, y), x, y));
}

void Stars(Canvas& c) {
    uint32_t seed = 0x6D2B79F5u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int i = 0; i < 220; ++i) {
        int x = int(next() % kWidth), y = int(next() % 150);
        uint32_t kind = next();
        if (std::hypot(float(x - kMoonX), float(y - kMoonY)) < kMoonR + 14) continue;
        // Fewer stars low down, where the haze over the horizon would drown them.
        if (float(next() % 1000) / 1000.0f < y / 170.0f) continue;
        float sky = SkyLevel(x, y);
        float level = std::min(63.0f, sky + 14 + float(kind % 30));
        c.Set(x, y, Blue(level, 0, 0));
        if (kind % 9 == 0) {  // a few bright ones glint
            uint8_t arm = Blue(std::min(63.0f, sky + 12), 0, 0);
            c.Set(x, y, kBrightBlue);
            c.Set(x - 1, y, arm);
            c.Set(x + 1, y, arm);
            c.Set(x, y - 1, arm);
            c.Set(x, y + 1, arm);
        }
    }
}

void Moon(Canvas& c) {
    struct Crater {
        int x, y, r;
    };
    constexpr Crater kCraters[] = {{-5, -4, 4}, {4, 3, 3}, {-2, 7, 2}, {6, -6, 2}};
    for (int y = kMoonY - kMoonR - 1; y <= kMoonY + kMoonR + 1; ++y)
        for (int x = kMoonX - kMoonR - 1; x <= kMoonX + kMoonR + 1; ++x) {
            float dx = float(x - kMoonX), dy = float(y - kMoonY);
            float d = std::hypot(dx, dy);
            if (d > kMoonR + 0.5f) continue;
            // Shaded toward the lower right limb, with darker maria.
            float level = 62.0f - 7.0f * (dx + dy) / kMoonR - 4.0f * (d / kMoonR);
            for (const Crater& k : kCraters)
                if (std::hypot(dx - k.x, dy - k.y) <= k.r) level -= 8;
            if (d > kMoonR - 0.5f) level -= 6;  // soften the limb
            c.Set(x, y, Blue(level, x, y));
        }
}

// The castle as plain shapes: walls, towers, battlements and roofs.
struct Castle {
    Mask stone, roofs;
    std::vector<std::array<int, 2>> windows;  // top-left of each lit slit
    std::vector<std::array<int, 2>> flags;    // where each pennant meets its pole
};

void Crenellate(Mask& m, int x0, int x1, int top, int merlon = 5, int gap = 4, int height = 5) {
    for (int x = x0; x < x1; x += merlon + gap)
        m.Rect(x, top - height, std::min(x + merlon, x1), top);
}

void Tower(Castle& k, int x0, int x1, int top, int roof_height) {
    k.stone.Rect(x0, top, x1, kGround);
    if (roof_height == 0) {
        Crenellate(k.stone, x0, x1, top);
        return;
    }
    // A cone with a short overhang, its tip over the middle of the tower.
    float half = (x1 - x0) / 2.0f + 2, cx = (x0 + x1) / 2.0f;
    for (int y = top - roof_height; y < top; ++y) {
        float w = half * float(y - (top - roof_height) + 1) / roof_height;
        for (int x = int(std::floor(cx - w)); x < int(std::ceil(cx + w)); ++x) k.roofs.Set(x, y);
    }
}

Castle BuildCastle() {
    Castle k;
    // Curtain wall between the outer turrets.
    k.stone.Rect(34, 128, 286, kGround);
    Crenellate(k.stone, 34, 286, 128);
    Tower(k, 20, 42, 110, 0);
    Tower(k, 278, 300, 110, 0);
    Tower(k, 88, 114, 90, 24);
    Tower(k, 206, 232, 90, 24);
    // The keep with the gate, and its two flanking gate towers.
    k.stone.Rect(122, 100, 198, kGround);
    Crenellate(k.stone, 122, 198, 100, 6, 4, 6);
    Tower(k, 136, 150, 94, 0);
    Tower(k, 170, 184, 94, 0);
    // Pennants on the two roof tips, streaming out in the wind.
    for (int cx : {101, 219}) {
        k.roofs.Rect(cx, 56, cx + 1, 67);
        k.flags.push_back({cx + 1, 56});
    }
    // Windows either clear the banner's lower edge (row 105) or hide wholly behind it, so no
    // stub of one is left peeping out under the banner.
    for (int x : {99, 217}) {
        k.windows.push_back({x, 96});
        k.windows.push_back({x, 120});
    }
    for (int x : {29, 287, 60, 256}) k.windows.push_back({x, x < 50 || x > 270 ? 118 : 138});
    for (int x : {141, 175}) k.windows.push_back({x, 97});
    k.windows.push_back({158, 110});
    return k;
}

// Gate opening in the keep: a round arch with its top at `kGateTop`.
constexpr int kGateX = 160, kGateTop = 126, kGateR = 12;

bool InGate(int x, int y) {
    int arch_y = kGateTop + kGateR;
    if (y >= arch_y) return y < kGround && std::abs(x - kGateX) <= kGateR;
    return std::hypot(float(x - kGateX), float(y - arch_y)) <= kGateR + 0.3f;
}

void DrawCastle(Canvas& c) {
    Castle k = BuildCastle();
    Mask all = k.stone;
    all.Add(k.roofs);
    Fill(c, k.stone, [&](int x, int y) {
        // Moonlight comes from the right: rim-light the right and top edges of every block.
        if (!all.At(x + 1, y) || !all.At(x + 2, y)) return Blue(15, x, y);
        if (!all.At(x, y - 1)) return Blue(12, x, y);
        int row = y / 4;
        int bx = x + (row & 1 ? 4 : 0);
        bool mortar = y % 4 == 3 || bx % 9 == 8;
        float fog = 5.0f * SmoothStep(kGround - 40, kGround, float(y));  // haze at the foot
        if (mortar) return Blue(1.0f + fog * 0.6f, x, y);
        float brick = float(Hash(uint32_t(bx / 9), uint32_t(row)) % 100) / 100.0f;
        return Blue(3.5f + 2.0f * brick + fog, x, y);
    });
    Fill(c, k.roofs, [&](int x, int y) {
        // Slate courses, the moonward half of each cone lit, the far side in shadow.
        if (!all.At(x + 1, y)) return Blue(20, x, y);
        int left = x, right = x;
        while (k.roofs.At(left - 1, y)) --left;
        while (k.roofs.At(right + 1, y)) ++right;
        float across = right > left ? float(x - left) / float(right - left) : 1.0f;
        float level = 4.0f + 10.0f * across * across;
        if (y % 3 == 0) level *= 0.5f;
        return Blue(level, x, y);
    });
    for (auto [fx, fy] : k.flags)
        for (int row = 0; row < 5; ++row) {
            int length = 10 - 3 * std::abs(row - 2);
            for (int x = 0; x < length; ++x)
                c.Set(fx + x, fy + row, Sea(14.0f - x - (row > 2 ? 4 : 0), fx + x, fy + row));
        }
    // Lamplight in the slit windows, arched at the top.
    for (auto [wx, wy] : k.windows) {
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 3; ++x)
                if (y > 0 || x == 1) c.Set(wx + x, wy + y, y < 2 ? kBrightSea : Sea(18, 0, 0));
        c.Set(wx + 1, wy + 7, Blue(12, 0, 0));  // sill
    }
    // The gate: light from the courtyard behind, a half-raised portcullis in front of it.
    for (int y = kGateTop - 4; y < kGround; ++y)
        for (int x = kGateX - kGateR - 4; x <= kGateX + kGateR + 4; ++x) {
            int arch_y = kGateTop + kGateR;
            float r = std::hypot(float(x - kGateX), float(std::min(y, arch_y) - arch_y));
            bool in = InGate(x, y);
            bool ring =
                !in && r <= kGateR + 3.5f && (y < arch_y || std::abs(x - kGateX) <= kGateR + 3);
            if (ring) {
                // Voussoirs: a lighter stone ring with radial joints.
                float angle = std::atan2(float(y - arch_y), float(x - kGateX));
                bool joint = y < arch_y && std::fmod(angle + 7.0f, 0.33f) < 0.07f;
                bool courses = y >= arch_y && (y - arch_y) % 5 == 4;
                c.Set(x, y, joint || courses ? Blue(3, x, y) : Blue(x > kGateX ? 13 : 9, x, y));
                continue;
            }
            if (!in) continue;
            float glow = 14.0f + 30.0f * SmoothStep(kGateTop, kGround, float(y));
            uint8_t colour = Blue(glow, x, y);
            int gx = x - (kGateX - kGateR);
            bool portcullis = y < kGround - 14 && (gx % 5 == 2 || (y - kGateTop) % 6 == 5);
            bool spike = y >= kGround - 14 && y < kGround - 11 && gx % 5 == 2;
            if (portcullis || spike) colour = kBlack;
            c.Set(x, y, colour);
        }
}

void Ground(Canvas& c) {
    for (int y = kGround; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float depth = float(y - kGround);
            // The road widens toward the viewer from the gate.
            float half = kGateR + 1 + depth * 1.9f;
            float off = std::abs(float(x - kGateX));
            float grass = 6.5f - depth * 0.14f + 2.2f * (Noise(x, y) - 0.5f);
            // The moon's haze lies on the grass to the right.
            grass += 3.0f * SmoothStep(120, 320, float(x)) * (1 - depth / 34.0f);
            if (off < half) {
                // Cobbles: rows of stones that grow toward the viewer, lit from the gate.
                int row = int(std::sqrt(depth * 6.0f));
                int stone =
                    int(std::floor((x - kGateX) / (3.0f + depth * 0.3f) + (row & 1) * 0.5f));
                bool joint = std::fmod(std::sqrt(depth * 6.0f), 1.0f) < 0.22f ||
                             Hash(uint32_t(stone), uint32_t(row)) % 7 == 0;
                float lit = 24.0f - depth * 0.5f - off / half * 6.0f;
                float level = joint ? lit - 5 : lit + 2.0f * (Noise(stone, row) - 0.5f);
                if (half - off < 1.5f) level = grass + 2;  // soft edge
                c.Set(x, y, Blue(level, x, y));
            } else {
                c.Set(x, y, Blue(grass, x, y));
            }
        }
}

// Dark cuts across the lower half of a face, closer together toward the foot: the chrome-logo
// look once the face has faded up, and barely there while it is still black.
void ChromeCuts(Canvas& c, const Mask& face) {
    Box b = Bounds(face);
    for (float cut : {0.56f, 0.69f, 0.8f, 0.9f}) {
        int y = b.y0 + int(cut * float(b.y1 - b.y0));
        for (int x = b.x0; x <= b.x1; ++x)
            if (face.At(x, y)) c.Set(x, y, Blue(9, x, y));
    }
}

void Logo(Canvas& c) {
    Mask glyphs = Text("GRIMVAULT", kTall, 0, 2, 3.0f, 3.5f, 3);
    glyphs.Add(Moved(glyphs, 1, 0));  // the ROM strokes are thin at this size: embolden
    Mask face = CentredAt(glyphs, kWidth / 2);
    Emboss(
        c, face, 4, [](int, int) { return kFirstFadeIndex; },
        [](int d, int x, int y) { return Blue(24.0f - 4.0f * d, x, y); });
    ChromeCuts(c, face);
}

// Lettering with a one-pixel black outline and a drop shadow, for small text.
template <typename Paint>
void Caption(Canvas& c, const Mask& face, Paint paint) {
    Mask body = face;
    body.Add(Moved(face, 1, 1));
    Fill(c, Grown(body, 1), [](int, int) { return kBlack; });
    Fill(c, face, paint);
}

void Tagline(Canvas& c) {
    // A dark strip along the foot with a thin sea-green rule: the sign under the picture.
    for (int y = 181; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            c.Set(x, y,
                  y == 181   ? kBrightSea
                  : y == 182 ? Sea(8, x, y)
                             : Blue(4.5f - (y - 183) * 0.15f, x, y));
    struct Part {
        std::string_view text;
        uint8_t colour;
    };
    constexpr Part kParts[] = {
        {"Call ", kBrightBlue}, {"Grimvault BBS ", kBrightSea}, {"(555)555.0193", kBrightBlue}};
    int chars = 0;
    for (const Part& p : kParts) chars += int(p.text.size());
    int x = (kWidth - chars * 8) / 2;
    for (const Part& p : kParts) {
        Caption(c, Text(p.text, kTall, x, 184, 1, 1), [&](int, int) { return p.colour; });
        x += int(p.text.size()) * 8;
    }
}

Canvas FirstScreen() {
    Canvas c;
    Sky(c);
    Stars(c);
    Moon(c);
    DrawCastle(c);
    Ground(c);
    Logo(c);
    Tagline(c);
    return c;
}

// ----- the second picture: the dial-in banner over the top of the first -------------------------

void BannerBackground(Canvas& c) {
    for (int y = 0; y < kBannerRows; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Rays from behind the headline, on a glow that fades toward the frame.
            float dx = float(x - 160), dy = float(y - 40) * 1.6f;
            float d = std::hypot(dx, dy);
            float angle = std::atan2(dy, dx);
            bool ray = int(std::floor((angle + 3.1416f) * 28.0f / 6.2832f)) % 2 == 0;
            float level = 5.0f + 20.0f * std::exp(-d / 110.0f) + (ray ? 3.5f : 0.0f);
            if (y % 2 == 1) level -= 1.5f;  // faint scanlines
            c.Set(x, y, Blue(level, x, y));
        }
    // The frame: black outside, a lit sea-green bevel, dark inside edge.
    for (int y = 0; y < kBannerRows; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int edge = std::min({x, kWidth - 1 - x, y, kBannerRows - 1 - y});
            if (edge == 0)
                c.Set(x, y, kBlack);
            else if (edge == 1)
                c.Set(x, y, kBrightSea);
            else if (edge == 2)
                c.Set(x, y, Sea(6, x, y));
            else if (edge == 3)
                c.Set(x, y, Blue(2, x, y));
        }
}

Canvas SecondScreen() {
    // Start from the first picture so the partial last row matches what it lands on.
    Canvas c = FirstScreen();
    BannerBackground(c);
    Mask dial = CentredAt(Text("DIAL IN NOW", kTall, 0, 5, 3.0f, 2.625f, 2), kWidth / 2);
    Emboss(
        c, dial, 3, [](int, int) { return kSecondFadeIndex; },
        [](int d, int x, int y) { return Blue(14.0f - 3.0f * d, x, y); });
    ChromeCuts(c, dial);
    Mask number = CentredAt(Text("(555)555.0193", kTall, 0, 51, 2.0f, 2.0f, 1), kWidth / 2);
    Box nb = Bounds(number);
    Emboss(
        c, number, 2,
        [&](int x, int y) {
            // Chrome: bright at the top, dipping in the middle, bright again at the foot.
            float t = float(y - nb.y0) / float(nb.y1 - nb.y0);
            float level = t < 0.5f ? 63.0f - 40.0f * t : 35.0f + 40.0f * (t - 0.5f);
            return Blue(level, x, y);
        },
        [](int d, int x, int y) { return Blue(12.0f - 4.0f * d, x, y); });
    Mask offer = CentredAt(Text("DEMOS \xFA MUSIC \xFA GIFS \xFA GUITAR TAB", kTall, 0, 85, 1, 1),
                           kWidth / 2);
    Caption(c, offer, [](int, int) { return kSecondFadeIndex; });
    return c;
}

// File byte k lands at screen offset k + 1.
std::vector<uint8_t> ToFile(const Canvas& c, size_t bytes) {
    std::vector<uint8_t> file(bytes, kBlack);
    for (size_t k = 0; k < bytes; ++k)
        if (k + 1 < c.px.size()) file[k] = c.px[k + 1];
    return file;
}

}  // namespace

std::array<Rgb6, 256> ShowPalette() {
    std::array<Rgb6, 256> p{};
    for (int i = 0; i < 256; ++i) p[i] = {uint8_t(i / 20), uint8_t(i / 10), uint8_t((i / 3) & 63)};
    return p;
}

std::vector<uint8_t> MakeFirstPicture() {
    return ToFile(FirstScreen(), kFirstPictureBytes);
}

std::vector<uint8_t> MakeSecondPicture() {
    return ToFile(SecondScreen(), kSecondPictureBytes);
}

}  // namespace assets
