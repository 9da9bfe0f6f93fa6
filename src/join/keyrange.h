#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "join/plan.h"

// The least and greatest value of each of a join's exact keys (one or two integers) among the
// rows seen so far: what decides whether the keys are indexed directly, and how. Each thread
// notes its own rows; the ranges are merged afterwards.
struct keyRange {
  int64_t low[2] = {INT64_MAX, INT64_MAX};
  int64_t high[2] = {INT64_MIN, INT64_MIN};

  // Takes in the key of a row whose read cells are `cells` (by right slot).
  void note(const stagePlan& plan, const cell* cells) {
    for (size_t key = 0; key < plan.keys.size(); ++key) {
      int64_t value = cells[plan.keys[key].rightSlot].number;
      low[key] = std::min(low[key], value);
      high[key] = std::max(high[key], value);
    }
  }
  // The range of the first `keyCount` keys with a margin of about a thirty-second of each
  // key's span on either side: a guess at the whole range from a sample of its rows.
  keyRange widened(size_t keyCount) const {
    keyRange wider = *this;
    for (size_t key = 0; key < keyCount; ++key) {
      int64_t margin = (high[key] - low[key]) / 32 + 16;
      wider.low[key] -= margin;
      wider.high[key] += margin;
    }
    return wider;
  }
  // Takes in every key of `other`.
  void merge(const keyRange& other) {
    for (size_t key = 0; key < 2; ++key) {
      low[key] = std::min(low[key], other.low[key]);
      high[key] = std::max(high[key], other.high[key]);
    }
  }
};
