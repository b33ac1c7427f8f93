#include "server/track/qdutil.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct Counted {
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() { --*live_; }
  int* live_;
};

struct CountedArray {
  CountedArray() { ++live; }
  ~CountedArray() { --live; }
  static inline int live = 0;
};

TEST(QdAutoPtr, DeletesWhatItOwns) {
  int live = 0;
  {
    QD::auto_ptr<Counted> p(new Counted(&live));
    EXPECT_TRUE(p.owns());
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
  QD::auto_ptr<Counted> empty;
  EXPECT_FALSE(empty.owns());
}

TEST(QdAutoPtr, AssignmentMovesOwnership) {
  int live = 0;
  QD::auto_ptr<Counted> target(new Counted(&live));
  {
    QD::auto_ptr<Counted> source(new Counted(&live));
    Counted* raw = source.get();
    EXPECT_EQ(live, 2);
    target = source;  // the target's own object goes first
    EXPECT_EQ(live, 1);
    EXPECT_EQ(target.get(), raw);
    EXPECT_TRUE(target.owns());
    EXPECT_FALSE(source.owns());
    EXPECT_EQ(source.get(), raw);  // still readable, no longer owned
  }
  EXPECT_EQ(live, 1);  // the source's end did not free it
  QD::auto_ptr<Counted> moved(std::move(target));
  EXPECT_FALSE(target.owns());
  EXPECT_EQ(live, 1);
  QD::auto_ptr<Counted>& same = moved;
  moved = same;  // taking from oneself keeps the object
  EXPECT_TRUE(moved.owns());
  EXPECT_EQ(live, 1);
  // A holder given back the pointer it already owns keeps it alive.
  QD::auto_ptr<Counted> other(moved);
  moved = other;
  EXPECT_TRUE(moved.owns());
  EXPECT_EQ(live, 1);
  delete moved.release();
  EXPECT_EQ(live, 0);
}

TEST(QdAutoArray, DeletesWithArrayDelete) {
  CountedArray::live = 0;
  {
    QD::auto_array<CountedArray> a(new CountedArray[3]);
    EXPECT_EQ(CountedArray::live, 3);
    QD::auto_array<CountedArray> b(new CountedArray[2]);
    b = a;
    EXPECT_EQ(CountedArray::live, 3);
    EXPECT_FALSE(a.owns());
    EXPECT_EQ(&b[0], a.get());
  }
  EXPECT_EQ(CountedArray::live, 0);
}

}  // namespace
