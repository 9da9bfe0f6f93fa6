#pragma once
#include <cstdint>

// The two values that say where a key's rows lie, each decoded here and nowhere else.
//
//   partnerRun (64 bits): what a look-up finds for a left row, and where a probe's cursor is
//     bit 63 = 1: the one right row at offset bits 0-62 of the input, used where it lies
//     bit 63 = 0: the run of row lines at this offset of the join's records; 0 for none
//
//   placedEntry (32 bits, a narrow bucket's low half, in an index on rows in place)
//     bit 31 = 1: the record at offset bits 0-30 of the join's records (a repeated key's rows)
//     bit 31 = 0: the key's one row at this offset of the input

// The partners of a left row in one join: none, a run of lines in the records, or one row in
// place. Offset 0 of the records is the empty run, so a run at 0 is none.
class partnerRun {
 public:
  partnerRun() = default;
  static partnerRun inRecords(uint64_t offset) { return partnerRun(offset); }
  static partnerRun rowInPlace(uint64_t offset) { return partnerRun(rowBit | offset); }

  explicit operator bool() const { return value != 0; }
  bool isRow() const { return (value & rowBit) != 0; }
  // The offset in the records, or of the row in the input.
  uint64_t offset() const { return value & ~rowBit; }

 private:
  static constexpr uint64_t rowBit = uint64_t(1) << 63;
  explicit partnerRun(uint64_t bits) : value(bits) {}
  uint64_t value = 0;
};

// A bucket's value in an index on rows in place: a row's offset in the input or, marked, a
// record's offset in the join's records. 0 is a free bucket.
struct placedEntry {
  // Offsets of rows in the input, and of records, stay below this.
  static constexpr uint64_t offsetLimit = uint64_t(1) << 31;

  static uint64_t ofRecord(uint64_t offset) { return offset | recordBit; }
  static bool isRecord(uint64_t entry) { return (entry & recordBit) != 0; }
  static uint64_t offsetOf(uint64_t entry) { return entry & ~recordBit; }

 private:
  static constexpr uint64_t recordBit = offsetLimit;
};
