/* libostrel.so from a plain C11 program, as a client links it: the simulator (type 4) through
 * the callback and the polling path, closes from inside a callback, two handles, refused codes,
 * handles and pointers, and the record layouts. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */

#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ostrel.h"

/* A plain int is enough: CHECK is used in the test functions and in main, while Callback reports
   through the atomics of its Client. */
static int failures = 0;

/* A failed check is printed and counted and the test goes on, so a test that needs a handle must
   return by itself when it is null. The do-while makes the macro one statement, usable after an if
   or a for without braces. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The nanosecond part must stay below one second, so 1500 ms is split into 1 s and 500000000 ns. */
static void SleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Polls until *value >= target or about 20 s have passed. */
static int WaitAtLeast(atomic_int* value, int target) {
  /* 10000 rounds of 2 ms make the 20 s. The value is read before the first sleep, so a target
     already reached costs no time. */
  for (int i = 0; i < 10000; ++i) {
    if (atomic_load(value) >= target) return 1;
    SleepMs(2);
  }
  /* One more look, for a value that arrived during the last sleep. */
  return atomic_load(value) >= target;
}

/* Shared between the test and the thread that runs Callback, hence the atomics. The handle is
   plain because it is stored before _DecoderOpen starts the records. */
typedef struct Client {
  DecoderHandle handle;
  atomic_int data;
  atomic_int messages;
  atomic_int message2;
  atomic_int timesRise; /* stays 1 while every record's time is above the previous one */
  double lastTime;      /* written by the reading thread only */
  atomic_int closeAt;   /* close from inside the callback on this record (0: never) */
  atomic_int closeResult;
  atomic_int afterClose; /* callbacks that came after the client saw its close return */
  atomic_int closed;
  atomic_int reservedNonZero; /* a message record's reserved bytes were not all zero */
} Client;

/* The memset clears the handle and lastTime. Two fields do not start at 0: timesRise is 1 until a
   record breaks the order, and closeResult is -1 so that waiting for 0 means waiting for the
   callback's close to return. */
static void ClientInit(Client* c) {
  memset(c, 0, sizeof *c);
  atomic_init(&c->data, 0);
  atomic_init(&c->messages, 0);
  atomic_init(&c->message2, 0);
  atomic_init(&c->timesRise, 1);
  atomic_init(&c->closeAt, 0);
  atomic_init(&c->closeResult, -1);
  atomic_init(&c->afterClose, 0);
  atomic_init(&c->closed, 0);
  atomic_init(&c->reservedNonZero, 0);
}

/* userData carries the address of the Client, so one function serves several handles without
   shared state. */
static int32_t Callback(uint32_t event, void* record, uintptr_t userData) {
  Client* c = (Client*)userData;
  /* Tested before anything else, so that data and message callbacks both count as late ones. */
  if (atomic_load(&c->closed)) atomic_fetch_add(&c->afterClose, 1);
  if (event == OSTREL_EVENT_DATA) {
    const DecoderDataRecord* r = (const DecoderDataRecord*)record;
    /* The add returns the old value, so n is this record's number counted from 1. */
    const int n = atomic_fetch_add(&c->data, 1) + 1;
    /* The first record has no predecessor. The negated comparison also catches equal times and a
       time that is not a number. */
    if (n > 1 && !(r->Time > c->lastTime)) atomic_store(&c->timesRise, 0);
    c->lastTime = r->Time;
    /* Equality, not >=, makes the close happen on one record. With closeAt 0 it never matches, as
       n starts at 1. The result is stored after the close has returned, which is what the test
       waits for. */
    if (atomic_load(&c->closeAt) == n) atomic_store(&c->closeResult, _DecoderClose(c->handle));
  } else if (event == OSTREL_EVENT_MESSAGE) {
    const HandlerMessageRecord* m = (const HandlerMessageRecord*)record;
    atomic_fetch_add(&c->messages, 1);
    if (m->Code == 2) atomic_fetch_add(&c->message2, 1);
    /* These seven bytes fill the record from offset 9 to its size of 16. */
    for (int i = 0; i < 7; ++i) {
      if (m->Reserved[i] != 0) atomic_store(&c->reservedNonZero, 1);
    }
  }
  return 0;
}

/* Zeroing the whole record leaves its address and port settings null. The simulator is created
   from this without either. */
static DecoderCreateParams SimulatorParams(void) {
  DecoderCreateParams p;
  memset(&p, 0, sizeof p);
  p.AveragingFactor = 1;
  p.SpeedMeasurementPeriod = 500;
  return p;
}

/* A client compiled apart from the library shares nothing with it but these records, so each
   offset is pinned to a number. The numbers assume pointers of 8 bytes: PortSettings at 40,
   ServerAddress at 48, the base port at 56. */
static void TestLayouts(void) {
  static const struct {
    const char* name;
    size_t offset;
    size_t expected;
  } table[] = {
      {"FilterIndex", offsetof(DecoderCreateParams, FilterIndex), 0},
      {"Popravka", offsetof(DecoderCreateParams, Popravka), 4},
      {"SpeedMeasurementPeriod", offsetof(DecoderCreateParams, SpeedMeasurementPeriod), 28},
      {"AveragingFactor", offsetof(DecoderCreateParams, AveragingFactor), 32},
      {"VneshnDatchSkor", offsetof(DecoderCreateParams, VneshnDatchSkor), 34},
      {"Reserved", offsetof(DecoderCreateParams, Reserved), 35},
      {"PortSettings", offsetof(DecoderCreateParams, PortSettings), 40},
      {"ServerAddress", offsetof(DecoderCreateParams, ServerAddress), 48},
      {"ServerBasePortNumber", offsetof(DecoderCreateParams, ServerBasePortNumber), 56},
      {"ServerChannelNumber", offsetof(DecoderCreateParams, ServerChannelNumber), 60},
      {"ComPortNumber", offsetof(DecoderCreateParams, ComPortNumber), 61},
      {"MODBUS_DeviceAddress", offsetof(DecoderCreateParams, MODBUS_DeviceAddress), 62},
      {"EthernetProtocolType", offsetof(DecoderCreateParams, EthernetProtocolType), 63},
      {"sizeof DecoderCreateParams", sizeof(DecoderCreateParams), 64},
      {"Speed", offsetof(ComPortSettings, Speed), 0},
      {"DataBits", offsetof(ComPortSettings, DataBits), 4},
      {"Parity", offsetof(ComPortSettings, Parity), 5},
      {"StopBits", offsetof(ComPortSettings, StopBits), 6},
      {"sizeof ComPortSettings", sizeof(ComPortSettings), 8},
      {"Time", offsetof(HandlerMessageRecord, Time), 0},
      {"Code", offsetof(HandlerMessageRecord, Code), 8},
      {"message Reserved", offsetof(HandlerMessageRecord, Reserved), 9},
      {"sizeof HandlerMessageRecord", sizeof(HandlerMessageRecord), 16},
      {"data Time", offsetof(DecoderDataRecord, Time), 0},
      {"Values", offsetof(DecoderDataRecord, Values), 8},
      {"sizeof DecoderDataRecord", sizeof(DecoderDataRecord), 48},
  };
  /* Reported without CHECK so that the message names the field and shows both numbers. */
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    if (table[i].offset != table[i].expected) {
      fprintf(stderr, "layout: %s is %zu, not %zu\n", table[i].name, table[i].offset, table[i].expected);
      ++failures;
    }
  }
}

/* The first client; after its close no callback may come for the rest of the program. */
static Client first;

/* Runs one handle through its whole life: create, open, stream, read the identifier, set the
   clock, set parameters, close twice. */
static void TestStreamingRun(void) {
  ClientInit(&first);
  DecoderCreateParams p = SimulatorParams();
  first.handle = _DecoderCreate(1, 4, Callback, (uintptr_t)&first, &p);
  CHECK(first.handle != NULL);
  if (first.handle == NULL) return;
  CHECK(_DecoderOpen(first.handle, 1) == 0);
  /* Data and message 2 are waited for separately, so their order does not matter. */
  CHECK(WaitAtLeast(&first.data, 500));
  CHECK(WaitAtLeast(&first.message2, 1));
  CHECK(atomic_load(&first.timesRise) == 1);

  /* Both buffers are larger than the library needs and filled with a mark, so a write past the
     promised size shows as a changed mark. */
  uint8_t info[OSTREL_SERVICE_INFO_SIZE + 4];
  char id[OSTREL_ID_TEXT_SIZE + 3];
  memset(info, 0xEE, sizeof info);
  memset(id, '#', sizeof id);
  CHECK(_DecoderReadTranducerParametrs(first.handle, info, id) == 0);
  CHECK(info[OSTREL_SERVICE_INFO_SIZE] == 0xEE);
  /* Six hex digits and the zero use id[0] to id[6], so id[7] must still hold the mark. */
  CHECK(strlen(id) == 6);
  for (int i = 0; i < 6; ++i) CHECK(strchr("0123456789abcdefABCDEF", id[i]) != NULL);
  CHECK(id[7] == '#');

  double now = -1;
  CHECK(_DecoderGetCurrentTime(first.handle, &now) == 0);
  CHECK(now > 0);
  CHECK(_DecoderSetCurrentTime(first.handle, 1000.0) == 0);
  CHECK(_DecoderGetCurrentTime(first.handle, &now) == 0);
  /* The clock runs on between setting and reading. The upper bound leaves 100 s for a slow
     machine. */
  CHECK(now >= 1000.0 && now < 1100.0);

  const float corrections[6] = {0};
  CHECK(_DecoderSetParametrs(first.handle, 1, 500, corrections) == 0);

  CHECK(_DecoderClose(first.handle) == 0);
  /* Set after the close has returned. Set earlier, it would count callbacks that are still allowed
     as late ones. */
  atomic_store(&first.closed, 1);
  /* Closing a handle that is already closed also gives 0. */
  CHECK(_DecoderClose(first.handle) == 0);
  CHECK(atomic_load(&first.reservedNonZero) == 0);
}

static void TestPollingPath(void) {
  DecoderCreateParams p = SimulatorParams();
  DecoderHandle h = _DecoderCreate(2, 4, NULL, 0, &p); /* null callback: a working decoder */
  CHECK(h != NULL);
  if (h == NULL) return;
  CHECK(_DecoderOpen(h, 0) == 0);
  uint8_t buffer[OSTREL_MAX_ANSWER_SIZE];
  int32_t length = 0;
  CHECK(_DecoderReadBase(h, buffer, &length) == 0);
  CHECK(length > 0 && length <= OSTREL_MAX_ANSWER_SIZE);
  int got2 = 0;
  /* At most 2000 rounds with a 5 ms sleep, about 10 s. */
  for (int i = 0; i < 2000 && !got2; ++i) {
    /* Reset each round, so that the codes are never looked for with the length of an earlier
       answer. */
    length = 0;
    CHECK(_DecoderGetMessage(h, buffer, &length) == 0);
    /* [103][uint64 ticks][codes] */
    for (int32_t k = 9; k < length; ++k) got2 |= buffer[k] == 2;
    /* One tag byte and eight bytes of ticks put the first code at index 9, so an answer of 9 bytes
       carries no code and another round is needed. */
    if (!got2) SleepMs(5);
  }
  CHECK(got2);
  /* For these three reads the return code alone is checked. */
  CHECK(_DecoderReadSpeed(h, buffer, &length) == 0);
  CHECK(_DecoderReadTemperature(h, buffer, &length) == 0);
  CHECK(_DecoderReadComplex(h, buffer, &length) == 0);
  CHECK(_DecoderClose(h) == 0);
}

static void TestCloseFromCallbackAndTwoHandles(void) {
  /* Static storage keeps the addresses given as userData valid after the function returns, also on
     the early return below. */
  static Client a, b;
  ClientInit(&a);
  ClientInit(&b);
  DecoderCreateParams p = SimulatorParams();
  a.handle = _DecoderCreate(3, 4, Callback, (uintptr_t)&a, &p);
  b.handle = _DecoderCreate(4, 4, Callback, (uintptr_t)&b, &p);
  CHECK(a.handle != NULL && b.handle != NULL && a.handle != b.handle);
  if (a.handle == NULL || b.handle == NULL) return;
  /* Set before the open: the callback compares for equality, so a late store could miss record
     100. */
  atomic_store(&a.closeAt, 100);
  CHECK(_DecoderOpen(a.handle, 1) == 0);
  CHECK(_DecoderOpen(b.handle, 1) == 0);
  CHECK(WaitAtLeast(&a.closeResult, 0));
  CHECK(atomic_load(&a.closeResult) == 0);
  /* b runs on while a has stopped at its 100th record. */
  const int bNow = atomic_load(&b.data);
  /* The 200 further records of b give a the time to deliver a 101st record, which the next check
     would see. */
  CHECK(WaitAtLeast(&b.data, bNow + 200));
  CHECK(atomic_load(&a.data) == 100);
  /* The close is completed by the next close; reopening works. */
  CHECK(_DecoderClose(a.handle) == 0);
  /* The data count is not reset, so 300 means 200 more records after the reopening. */
  atomic_store(&a.closeAt, 0);
  CHECK(_DecoderOpen(a.handle, 1) == 0);
  CHECK(WaitAtLeast(&a.data, 300));
  CHECK(_DecoderClose(a.handle) == 0);
  CHECK(_DecoderClose(b.handle) == 0);
  /* lastTime also lives on through the reopening, so the first record of the second run must be
     later than the last record of the first. */
  CHECK(atomic_load(&a.timesRise) == 1 && atomic_load(&b.timesRise) == 1);
}

static void TestRefusals(void) {
  DecoderCreateParams p = SimulatorParams();
  const uint8_t refused[] = {12, 13, 14, 19, 255};
  for (size_t i = 0; i < sizeof refused; ++i) CHECK(_DecoderCreate(1, refused[i], NULL, 0, &p) == NULL);
  /* Type 4 is valid here, so the missing record alone is the reason for the refusal. */
  CHECK(_DecoderCreate(1, 4, NULL, 0, NULL) == NULL);

  int notAHandle = 0;
  /* The second entry is a real address of an int. A library that read a decoder there would run
     past the object, so the handle has to be checked before it is used. */
  DecoderHandle bad[2] = {NULL, (DecoderHandle)(void*)&notAHandle};
  uint8_t buffer[OSTREL_MAX_ANSWER_SIZE];
  int32_t length = 0;
  double t = 0;
  const float c[6] = {0};
  char id[OSTREL_ID_TEXT_SIZE];
  for (int i = 0; i < 2; ++i) {
    CHECK(_DecoderOpen(bad[i], 1) == OSTREL_REFUSED);
    CHECK(_DecoderClose(bad[i]) == OSTREL_REFUSED);
    CHECK(_DecoderSetCurrentTime(bad[i], 1.0) == OSTREL_REFUSED);
    CHECK(_DecoderGetCurrentTime(bad[i], &t) == OSTREL_REFUSED);
    CHECK(_DecoderSetParametrs(bad[i], 1, 1, c) == OSTREL_REFUSED);
    CHECK(_DecoderReadTranducerParametrs(bad[i], buffer, id) == OSTREL_REFUSED);
    CHECK(_DecoderGetMessage(bad[i], buffer, &length) == OSTREL_REFUSED);
    CHECK(_DecoderReadBase(bad[i], buffer, &length) == OSTREL_REFUSED);
    CHECK(_DecoderReadSpeed(bad[i], buffer, &length) == OSTREL_REFUSED);
    CHECK(_DecoderReadTemperature(bad[i], buffer, &length) == OSTREL_REFUSED);
    CHECK(_DecoderReadComplex(bad[i], buffer, &length) == OSTREL_REFUSED);
  }
  /* Now the handle is good and one pointer at a time is null. The decoder is never opened, and its
     close still gives 0. */
  DecoderHandle h = _DecoderCreate(5, 4, NULL, 0, &p);
  CHECK(h != NULL);
  CHECK(_DecoderGetCurrentTime(h, NULL) == OSTREL_REFUSED);
  CHECK(_DecoderSetParametrs(h, 1, 1, NULL) == OSTREL_REFUSED);
  CHECK(_DecoderReadTranducerParametrs(h, NULL, id) == OSTREL_REFUSED);
  CHECK(_DecoderReadBase(h, NULL, &length) == OSTREL_REFUSED);
  CHECK(_DecoderReadBase(h, buffer, NULL) == OSTREL_REFUSED);
  CHECK(_DecoderGetMessage(h, NULL, &length) == OSTREL_REFUSED);
  CHECK(_DecoderClose(h) == 0);
}

/* TestStreamingRun closes the first client early, so the three tests after it are the time in
   which a late callback could appear. */
int main(void) {
  TestLayouts();
  TestStreamingRun();
  TestPollingPath();
  TestCloseFromCallbackAndTwoHandles();
  TestRefusals();
  /* Nothing reached the first client after its close, while the other tests ran. */
  CHECK(atomic_load(&first.afterClose) == 0);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  puts("ostrel C client: all checks passed");
  return 0;
}
