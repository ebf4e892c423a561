/*
 * libostrel: drive the suite's decoders from another program through twelve C functions and one
 * callback. C11 and C++; needs only <stdint.h> (and <stddef.h> for the layout checks).
 *
 * Handles. _DecoderCreate returns the decoder's handle, or null. A handle stays valid until the
 * process ends (no function destroys a decoder). Every other function checks its handle against
 * the library's table of live handles and its pointers against null: an unknown or null handle,
 * a null pointer, or a call that is not allowed from inside a callback (below) returns
 * OSTREL_REFUSED and does nothing else. No link or decoder operation returns that code.
 *
 * Results. Each function except _DecoderCreate forwards to one decoder operation and returns its
 * completion code unchanged: 0 success, 1..100 the request was not sent or not answered, above
 * 100 the answer reported an error (128: the device refused the request with an exception answer;
 * 103: it was busy). _DecoderClose returns 0 whatever the close did. A C++
 * exception never leaves the library: an internal failure (out of memory) gives OSTREL_FAILED.
 *
 * Callback. DecoderHandler(event, record, userData): event OSTREL_EVENT_DATA (100) with a
 * DecoderDataRecord, or OSTREL_EVENT_MESSAGE (103) with a HandlerMessageRecord. Records belong to
 * the library and live during the call only. Its result is ignored.
 *
 * Threads. Data callbacks run on the decoder's reading thread; message callbacks run there, on a
 * link's thread (USB arrival and removal reports, for example) or on the caller's thread inside a
 * function of this interface. Every callback runs while the decoder holds its listener lock, so
 * a slow callback holds up that decoder. From inside a callback only _DecoderClose of the
 * callback's own handle may be called (every other call, of any handle, gives OSTREL_REFUSED;
 * _DecoderCreate gives null): it returns 0 at once, no
 * callback of that handle follows, and the reading thread ends when the callback returns; the
 * rest of the close (the device, the link, the join of the ended thread) is done by the next
 * _DecoderOpen or _DecoderClose of that handle. _DecoderClose from any other thread waits for a
 * running callback of the handle to return; once it has returned no callback of the handle runs,
 * so the client may free what userData names. A closed handle can be opened again. Several
 * handles run independently. Close every handle before the process ends.
 *
 * Layouts (x86-64, natural alignment; checked below): DecoderCreateParams 64 bytes,
 * ComPortSettings 8, HandlerMessageRecord 16, DecoderDataRecord 48.
 */
#ifndef OSTREL_OSTREL_H
#define OSTREL_OSTREL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OSTREL_BUILDING_LIBRARY)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

/* Events handed to the callback. */
#define OSTREL_EVENT_DATA 100
#define OSTREL_EVENT_MESSAGE 103

/* Results. */
#define OSTREL_OK 0
#define OSTREL_NOT_SENT_FIRST 1  /* 1..100: the request was not sent or not answered */
#define OSTREL_NOT_SENT_LAST 100 /* above 100: the answer reported an error */
#define OSTREL_REFUSED 99        /* bad handle or pointer, or not allowed from a callback */
#define OSTREL_FAILED 255        /* internal failure (out of memory) */

/* The most a read function (_DecoderGetMessage, _DecoderRead*) writes into its buffer, and the
 * sizes of the other buffers. */
#define OSTREL_MAX_ANSWER_SIZE 512
#define OSTREL_SERVICE_INFO_SIZE 60
#define OSTREL_ID_TEXT_SIZE 7 /* six hexadecimal digits and the terminator */

/* Serial settings of the serial types, read while the decoder is constructed. */
typedef struct ComPortSettings {
  uint32_t Speed;   /*  0: bit/s */
  uint8_t DataBits; /*  4 */
  uint8_t Parity;   /*  5: 0 none, 1 odd, 2 even */
  uint8_t StopBits; /*  6: 0 one stop bit, 2 two stop bits */
  uint8_t Reserved; /*  7 */
} ComPortSettings;

/* The client's parameter record, read only during _DecoderCreate. */
typedef struct DecoderCreateParams {
  uint32_t FilterIndex;                /*  0: low-pass filter index */
  float Popravka[6];                   /*  4: zero corrections of the six components */
  uint32_t SpeedMeasurementPeriod;     /* 28: ms */
  uint16_t AveragingFactor;            /* 32: samples averaged into one output value */
  uint8_t VneshnDatchSkor;             /* 34: external speed sensor (0 or 1) */
  uint8_t Reserved[5];                 /* 35: not read */
  const ComPortSettings* PortSettings; /* 40: serial types 1, 7, 8, 9, 11, 16, 17 */
  const char* ServerAddress;           /* 48: network types 3, 5, 18; IP address or host name */
  uint32_t ServerBasePortNumber;       /* 56: network types: the decoder's port, or the base port */
  uint8_t ServerChannelNumber;         /* 60: type 3 */
  uint8_t ComPortNumber;               /* 61: n of "COMn"; serial types and type 2 */
  uint8_t MODBUS_DeviceAddress;        /* 62: types 1, 7, 11, 17 */
  uint8_t EthernetProtocolType;        /* 63 */
} DecoderCreateParams;

/* The record of OSTREL_EVENT_MESSAGE. */
typedef struct HandlerMessageRecord {
  double Time;         /*  0: message time in seconds */
  uint8_t Code;        /*  8: the decoder's message code, its low 8 bits */
  uint8_t Reserved[7]; /*  9: zero */
} HandlerMessageRecord;

/* The record of OSTREL_EVENT_DATA: sample time in seconds, then ten values (0..5 the components,
 * only 0 for a one-component transducer; 6 temperature, 7 speed, 8 power where the decoder fills
 * them; 9 unused). */
typedef struct DecoderDataRecord {
  double Time;      /*  0 */
  float Values[10]; /*  8 */
} DecoderDataRecord;

/* userData is handed back unchanged and may carry a pointer. */
typedef int32_t (*DecoderHandler)(uint32_t event, void* record, uintptr_t userData);

typedef struct OstrelDecoder* DecoderHandle;

/* Type codes accepted: 0..11 and 15..18 (4 is the software simulator); any other code, and a
 * type whose decoder family this build lacks, gives null. Null also for a null params, a serial
 * type without PortSettings, a network type without ServerAddress or with one longer than 255
 * characters (199 for type 18). Each refusal writes a line to the debug log. */
OSTREL_API DecoderHandle _DecoderCreate(uint32_t channel, uint8_t type, DecoderHandler callback,
                                        uintptr_t userData, const DecoderCreateParams* params);
/* startFlag non-zero: starts the reading thread and returns at once; data and messages arrive
 * through the callback. 0: connects, sets the clock and starts the decoder without a reading
 * thread; the client polls with the read functions. */
OSTREL_API int32_t _DecoderOpen(DecoderHandle decoder, uint8_t startFlag);
OSTREL_API int32_t _DecoderClose(DecoderHandle decoder);
OSTREL_API int32_t _DecoderSetCurrentTime(DecoderHandle decoder, double seconds);
OSTREL_API int32_t _DecoderGetCurrentTime(DecoderHandle decoder, double* seconds);
/* averagingFactor is taken as 16 bits and speedMeasurementPeriod (ms) as 16 bits; corrections
 * points to six floats. */
OSTREL_API int32_t _DecoderSetParametrs(DecoderHandle decoder, uint32_t averagingFactor,
                                        uint32_t speedMeasurementPeriod, const float* corrections);
/* info: OSTREL_SERVICE_INFO_SIZE bytes; idText: null or OSTREL_ID_TEXT_SIZE bytes, receives the
 * identifier as six hexadecimal digits, terminated. */
OSTREL_API int32_t _DecoderReadTranducerParametrs(DecoderHandle decoder, uint8_t* info, char* idText);
/* buffer: room for OSTREL_MAX_ANSWER_SIZE bytes; *length receives the bytes written. */
OSTREL_API int32_t _DecoderGetMessage(DecoderHandle decoder, uint8_t* buffer, int32_t* length);
OSTREL_API int32_t _DecoderReadBase(DecoderHandle decoder, uint8_t* buffer, int32_t* length);
OSTREL_API int32_t _DecoderReadSpeed(DecoderHandle decoder, uint8_t* buffer, int32_t* length);
OSTREL_API int32_t _DecoderReadTemperature(DecoderHandle decoder, uint8_t* buffer, int32_t* length);
OSTREL_API int32_t _DecoderReadComplex(DecoderHandle decoder, uint8_t* buffer, int32_t* length);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
#define OSTREL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define OSTREL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
OSTREL_STATIC_ASSERT(sizeof(ComPortSettings) == 8, "ComPortSettings is 8 bytes");
OSTREL_STATIC_ASSERT(offsetof(ComPortSettings, DataBits) == 4, "DataBits at 4");
OSTREL_STATIC_ASSERT(offsetof(ComPortSettings, Parity) == 5, "Parity at 5");
OSTREL_STATIC_ASSERT(offsetof(ComPortSettings, StopBits) == 6, "StopBits at 6");
OSTREL_STATIC_ASSERT(sizeof(DecoderCreateParams) == 64, "DecoderCreateParams is 64 bytes");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, Popravka) == 4, "Popravka at 4");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, SpeedMeasurementPeriod) == 28, "period at 28");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, AveragingFactor) == 32, "factor at 32");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, VneshnDatchSkor) == 34, "VneshnDatchSkor at 34");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, PortSettings) == 40, "PortSettings at 40");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, ServerAddress) == 48, "ServerAddress at 48");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, ServerBasePortNumber) == 56, "port at 56");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, ServerChannelNumber) == 60, "channel at 60");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, ComPortNumber) == 61, "COM port at 61");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, MODBUS_DeviceAddress) == 62, "address at 62");
OSTREL_STATIC_ASSERT(offsetof(DecoderCreateParams, EthernetProtocolType) == 63, "protocol at 63");
OSTREL_STATIC_ASSERT(sizeof(HandlerMessageRecord) == 16, "HandlerMessageRecord is 16 bytes");
OSTREL_STATIC_ASSERT(offsetof(HandlerMessageRecord, Code) == 8, "Code at 8");
OSTREL_STATIC_ASSERT(sizeof(DecoderDataRecord) == 48, "DecoderDataRecord is 48 bytes");
OSTREL_STATIC_ASSERT(offsetof(DecoderDataRecord, Values) == 8, "Values at 8");
#undef OSTREL_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_OSTREL_H */
