#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/seededhash.h"

// Numbers found by name, for names held elsewhere: an open-addressing table of 8-byte slots,
// each a number and 32 bits of its name's hash, with no allocation per name. A lookup compares
// names only where the hash bits agree, through `nameOf`, which gives a number's name; so a
// query of many tables, or a result of many columns, costs a few cache lines per name instead
// of a heap node each. Names are added, never removed; each number is added once. The hash is
// the join keys' seeded one (base/seededhash.h), so that no input can choose names that all
// collide.
class nameIndex {
 public:
  // The number that no name finds.
  static constexpr uint32_t absent = UINT32_MAX;

  // An empty index hashing under `seed`: by default a seed drawn from the system once a run,
  // which no input can know either.
  explicit nameIndex(const keySeed& seed = drawnOnce()) : seed_(seed) {}

  // Makes room for `count` names in all, so that adding them moves nothing.
  void reserve(size_t count) {
    if (count * 2 > slots.size()) regrow(count * 2);
  }
  // The number added under a name equal to `name`, or `absent`; `nameOf(number)` gives the
  // name of a number added before.
  template <class NameOf>
  uint32_t find(std::string_view name, const NameOf& nameOf) const {
    if (slots.empty()) return absent;
    uint32_t tag = tagOf(name);
    for (size_t at = homeOf(tag);; at = (at + 1) & mask()) {
      const slot& s = slots[at];
      if (s.number == absent) return absent;
      if (s.tag == tag && nameOf(s.number) == name) return s.number;
    }
  }
  // Adds `number` under `name`, which no number added before has.
  void add(std::string_view name, uint32_t number) {
    if ((used + 1) * 2 > slots.size()) regrow(slots.empty() ? 16 : slots.size() * 2);
    place({tagOf(name), number});
    ++used;
  }

 private:
  static const keySeed& drawnOnce() {
    static const keySeed drawn = keySeed::ofSystem();
    return drawn;
  }

  struct slot {
    uint32_t tag;
    uint32_t number;
  };
  // The high half of the seeded product of the name's hash (multiply-shift); its top bits
  // choose the home slot.
  uint32_t tagOf(std::string_view name) const {
    return uint32_t((hashBytes(0, seed_.point, name.data(), name.size()) * seed_.multiplier) >> 32);
  }
  size_t mask() const { return slots.size() - 1; }
  size_t homeOf(uint32_t tag) const { return size_t(tag) >> shift; }
  void place(slot entry) {
    size_t at = homeOf(entry.tag);
    while (slots[at].number != absent) at = (at + 1) & mask();
    slots[at] = entry;
  }
  // Moves every entry into a table of at least `least` slots, a power of two.
  void regrow(size_t least) {
    size_t size = 16;
    shift = 28;
    while (size < least) {
      size *= 2;
      --shift;
    }
    std::vector<slot> old(size, slot{0, absent});
    old.swap(slots);
    for (const slot& entry : old)
      if (entry.number != absent) place(entry);
  }

  keySeed seed_;
  std::vector<slot> slots;
  size_t used = 0;
  unsigned shift = 32;  // 32 less the log2 of the slots' count
};
