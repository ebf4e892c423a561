// Every time-out, retry count and pause of the links, decoders and threads, in one place so that
// tests can shorten them. Values are read at the point of use.
#pragma once

#include <cstdint>

struct Timeouts {
  int32_t threadStopRounds = 20;         // rounds of a thread stop wait
  int32_t threadStopRoundMs = 100;       // length of one round
  int32_t baseThreadStopMs = 2000;       // stop wait of the base reading thread
  int32_t archiveIndexLockMs = 10000;    // longest wait for the archive index lock
  int32_t archiveIndexLockRetryMs = 10;  // pause between two tries of that lock
  // Request/answer skeleton of the links.
  // How late after its answer time a device's answer may still come: a link that cannot tell
  // which request an answer answers waits for this long without an answer (docs/links.md).
  int32_t lateAnswerWindowMs = 2000;
  // Remote-access server connector.
  int32_t remoteIdReadAttempts = 10;   // reads of a new connection's client identifier
  int32_t remoteIdReadMs = 200;        // length of each of them
  int32_t remoteIdEchoMs = 6000;       // write of the identifier's echo
  int32_t remoteStreamMs = 2000;       // read or write of one request, answer or data frame
  int32_t remoteRequestPollMs = 300;   // wait for the next request between stop checks
  int32_t remoteHousekeepingMs = 500;  // how often ended client threads are collected
  // USB links and the USB device manager.
  int32_t usbAnswerMs = 5000;    // longest wait for the answer to one USB request
  int32_t usbWriteMs = 5000;     // longest write of one request block
  int32_t usbReadRetryMs = 500;  // pause after a failed read before the reader reads again
  int32_t usbPollSliceMs = 100;  // slice of a polled read (HID) between two stop checks
  // Serial links (RS-232 and virtual COM).
  int32_t serialWriteMs = 1000;         // longest write of one request
  int32_t serialSilenceMs = 1000;       // a read that brings no byte for this long counts as a lost port
  int32_t serialListPollMs = 100;       // pause between two looks at the port list while the port is gone
  int32_t serialRecoveryPauseMs = 100;  // pause of the reader after a recovery or a read error
  int32_t rs232AnswerMs = 600;          // wait for the answer to one RS-232 request (docs/links.md)
  int32_t rs232RequestPauseMs = 10;     // pause after each RS-232 request, still holding the line
  int32_t vcomAnswerMs = 1000;          // wait for the answer to one virtual-COM request
  int32_t serialConnectWaitMs = 5000;   // synchronous opening: wait for the port to be served
  // Decoder base, reading threads and data processing.
  int32_t readIdAttempts = 9;         // GET_ID attempts of ReadTransducerParametrs
  int32_t readIdPauseMs = 100;        // wait before each of them
  int32_t preciseTimeRounds = 3;      // rounds of round-trip probes when the decoder clock is set
  int32_t readLoopPauseMs = 100;      // pause of a reading thread after a failed bring-up step
  int32_t readLoopPauseMaxMs = 5000;  // longest pause after a run of failed tries (doubled per try)
  int32_t ioErrorPauseMs = 100;       // pause after an I/O error on the stream or a failed poll
  int32_t pollRetries = 2;            // polls sent again after one without an answer, before the
                                      // device counts as gone (each a missing sample meanwhile)
  int32_t streamWaitSliceMs = 250;    // wait for the next stream message between stop checks
  // Longest wait of a recording that starts measuring for its devices' measuring starts.
  int32_t recordingDeviceStartMs = 2000;
  // Decoder simulators.
  int32_t simulatorPassMs = 10;  // generator pass per unit of AveragingFactor (10 ms at factor 1)
  // Current-generation (Q7) decoders.
  int32_t q7IdAttempts = 9;          // REPORT_SLAVE_ID attempts of ReadTransducerParametrs / ReadFullID
  int32_t q7IdPauseMs = 200;         // wait before each of them
  int32_t q7StatePollMs = 100;       // pause between two state reads while waiting for the transducer
  int32_t d34ConnectWaitMs = 1000;   // synchronous opening: wait for the USB device to be reported
  int32_t d34LinkLostPauseMs = 100;  // pause after a request found the USB device gone
  // Serial MODBUS masters (RS-485).
  int32_t modbusWriteMs = 100;    // longest write of one request frame (8 when it runs out)
  int32_t modbusAnswerMs = 2000;  // longest wait for the first byte of an answer (8 when none)
  int32_t modbusQuietMinMs = 0;   // lower bound of the quiet interval that ends an answer of unknown length
  int32_t modbusRequestPauseMs = 10;    // pause of the manager's thread after a served request
  int32_t modbusRecoveryPauseMs = 200;  // pause after closing a lost port, before looking for it
  int32_t modbusListPollMs = 100;       // pause between two looks at the port list while it is gone
  int32_t modbusStopWaitMs = 2000;      // wait for a master's thread to end when it is closed
  // Classic decoders: the D11 COM stream and the RS-485 polling threads.
  int32_t d11ReadMs = 2000;            // a stream read that brings nothing for this long: the decoder is off
  int32_t d11ErrorPauseMs = 300;       // pause after a failed stream read
  int32_t d11IdAttempts = 15;          // looks for the built service information in ReadTransducerParametrs
  int32_t d11IdPauseMs = 200;          // wait before each of them
  int32_t classicPollPauseMs = 100;    // pause of a polling thread after a failed request
  int32_t classicPollStopRounds = 10;  // rounds of 100 ms the D27/D21 polling thread is waited for
  // Ethernet link.
  int32_t ethConnectMs = 1000;          // one attempt to connect a socket (10 x 100 ms)
  int32_t ethRetryPauseMs = 100;        // pause of the reader between two attempts, and of an idle round
  int32_t ethAnswerMs = 1000;           // a whole answer on the request socket
  int32_t ethWriteMs = 2000;            // write of one request
  int32_t ethStreamWaitMs = 100;        // one wait for stream data
  int32_t ethStreamSilenceRounds = 20;  // empty waits after which the decoder's transducer state is asked
  int32_t ethStreamReadMs = 2000;       // the rest of one stream message once its first byte came
  int32_t ethOpenWaitMs = 3000;         // synchronous opening: wait for the unit to be connected
  // CAN link.
  int32_t canAnswerMs = 1000;  // wait for the answer to one CAN request (8 when it runs out)
  // Setup utilities.
  int32_t helperCommandMs = 10000;  // longest run of a system command (udevadm) started by Hemlix
  int32_t setupWriteMs = 1000;      // Initiator: longest write of one set-up request (8 when it runs out)
  int32_t setupReadMs = 1000;       // Initiator: longest read of one answer (8 when no answer ends by then)
  int32_t setupQuietMs = 30;        // Initiator: an answer ends this long after its last byte
  int32_t setupPauseMs =
      100;  // Initiator: pause between two tries of the speed search, after a reboot request
  // Configurator: transducer discovery.
  int32_t usbDiscoveryAnswerMs =
      1000;  // wait for a USB decoder's identifier answer while listing the devices
  // Wi-Fi discovery and link.
  int32_t wifiSearchSendMs = 100;      // discovery: the send of "Request"
  int32_t wifiSearchReplyMs = 200;     // discovery: each wait for a reply datagram
  int32_t wifiSearchPauseMs = 1000;    // pause of the reader between two searches that found nothing
  int32_t wifiRequestMs = 1000;        // the send of one request, and its whole answer
  int32_t wifiKeepAliveMs = 1000;      // idle time after which the reader sends the keep-alive 0xFF
  int32_t wifiStreamSilenceMs = 4000;  // a stream wait that brings no datagram for this long: link lost
  int32_t wifiSocketPauseMs = 110;     // pause after each successful bind or connect
  int32_t wifiLostPauseMs = 120;       // pause of the reader after a lost exchange
  int32_t wifiOpenWaitMs = 3000;       // synchronous opening: wait for the transducer to be connected
  // Classic USB decoders (D14, D24).
  int32_t classicUsbReadMs = 500;     // one wait for the stream; a wait that brings nothing is a pause
  int32_t classicUsbIdAttempts = 10;  // D14: looks for the service information the thread accepted
  int32_t classicUsbIdPauseMs = 200;  // wait before each of them
  int32_t classicUsbExamineMs =
      3000;  // D14 examination: longest decoding of the service information from the stream
  int32_t d24GetIdPauseMs = 20;  // D24 thread: pause after a failed GET_ID
  // Remote-access client connector and remote decoder.
  int32_t remoteClientOpenMs = 1000;  // both connections and their handshakes (10 x 100 ms)
  int32_t remoteClientIdMs = 2000;    // write of the identifier, read of its echo
  int32_t remoteAnswerMs = 2000;      // write of a request, and the wait for its answer
  int32_t remoteReadWaitMs = 500;     // one wait of the client's reading thread for a data frame
  int32_t remoteStreamGapMs = 2500;   // a pause in the pushed stream after which the server is asked
  int32_t remoteRetryPauseMs = 500;   // pauses of the remote decoder's connect phase
  // Ethernet classic decoder (D28).
  int32_t d28ConnectMs = 1000;    // one connection of a socket (10 x 100 ms)
  int32_t d28WriteMs = 2000;      // write of one request
  int32_t d28AnswerMs = 1000;     // wait for the answer to one request, then its bytes
  int32_t d28ReadWaitMs = 100;    // one wait of the socket reader for a stream frame
  int32_t d28StreamGapMs = 2000;  // a pause in the stream after which the state is asked
  int32_t d28RetryPauseMs = 500;  // pause between two reconnection attempts
  // Measuring program.
  int32_t syncPulseMs = 200;  // one wake of the synchronisation pulse thread
};

// The process-wide values; tests may change them before starting the objects under test.
Timeouts& CurrentTimeouts();

// A time-out as a wait: a negative value (a test may set one) waits not at all.
inline int32_t NonNegativeMs(int32_t ms) {
  return ms < 0 ? 0 : ms;
}
