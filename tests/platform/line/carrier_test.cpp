// The carrier event: its handler runs once, only while the event is on, at safe points,
// and a raise from a signal handler is noticed at the next look.
#include "platform/line/carrier.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

int Runs = 0;
void CountingHandler() {
  ++Runs;
  // The end of call passes safe points of its own; they must not start it again.
  CarrierSafePoint();
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class CarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CarrierEvent = {};
    Runs = 0;
  }
  void TearDown() override { CarrierEvent = {}; }
};

TEST_F(CarrierTest, HandlerRunsOnceAtSafePointsAfterARaise) {
  CarrierEventOn(CountingHandler);
  CarrierSafePoint();
  EXPECT_EQ(Runs, 0) << "nothing raised yet";
  RaiseCarrierEvent();
  EXPECT_EQ(Runs, 0) << "a raise only notes the loss";
  CarrierSafePoint();
  RaiseCarrierEvent();
  CarrierSafePoint();
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(CarrierGone());
}

TEST_F(CarrierTest, RaiseWhileOffIsHandledOnceSwitchedOnAgain) {
  CarrierEventOn(CountingHandler);
  CarrierEventOff();
  RaiseCarrierEvent();
  CarrierSafePoint();
  EXPECT_EQ(Runs, 0) << "switched off: not handled";
  EXPECT_TRUE(CarrierGone()) << "but the loss is known";
  CarrierEventOn(CountingHandler);
  CarrierSafePoint();
  EXPECT_EQ(Runs, 1);
}

TEST_F(CarrierTest, SignalRaiseWakesThePipeAndIsFoldedAtTheNextLook) {
  ASSERT_TRUE(MakeCarrierWakePipe());
  ASSERT_GE(CarrierWakeFd(), 0);
  EXPECT_FALSE(Readable(CarrierWakeFd()));
  CarrierEventOn(CountingHandler);
  RaiseCarrierEventFromSignal();
  EXPECT_TRUE(Readable(CarrierWakeFd())) << "waits must wake";
  EXPECT_FALSE(CarrierEvent.Raised) << "the signal side touches no shared struct";
  CarrierSafePoint();
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(CarrierGone());
  EXPECT_FALSE(Readable(CarrierWakeFd())) << "a folded signal must not keep waits awake";
}

TEST_F(CarrierTest, NoHandlerNoCrash) {
  CarrierEvent.Enabled = true;
  RaiseCarrierEvent();
  CarrierSafePoint();
  EXPECT_TRUE(CarrierGone());
  EXPECT_FALSE(CarrierEvent.Handled);
}

}  // namespace
