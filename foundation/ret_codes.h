// Completion codes returned by links, decoders, queues and threads.
#pragma once

#include <cstdint>

constexpr int32_t RET_CODE_OK = 0;
constexpr int32_t RET_CODE_DECODER_OFF = 1;
constexpr int32_t RET_CODE_IO_ERROR = 3;
constexpr int32_t RET_CODE_DATA_DISTORSION = 4;
constexpr int32_t RET_CODE_INPUT_TIMEOUT = 8;
constexpr int32_t RET_CODE_NO_CONNECTION = 9;
constexpr int32_t RET_CODE_SEND_ERROR = 10;
constexpr int32_t RET_CODE_ANSWER_TIMEOUT = 11;
constexpr int32_t RET_CODE_END_POTOK = 44;
// The decoder library refused a call (unknown or null handle, null pointer, or a call not allowed
// from inside a callback); no link or decoder operation returns it.
constexpr int32_t RET_CODE_REFUSED = 99;
// Codes from this one on come with an answer: the device answered and reported an error in it,
// and the answer is parsed before the code is returned. A non-zero code below it (or a negative
// device error byte) brought nothing to parse.
constexpr int32_t RET_CODE_FIRST_ANSWERED = 101;
// The device refused the command as unknown, and said so in its answer (the classic status byte
// 101; D15's exception 1).
constexpr int32_t RET_CODE_UNKNOWN_COMMAND = 101;
constexpr int32_t RET_CODE_NO_DATA = 103;
// The device answered with an error (MODBUS exception) answer: one code on every link, whatever
// the device's error byte, which stays in the answer handed over.
constexpr int32_t RET_CODE_ANSWER_ERROR = 128;
constexpr int32_t RET_CODE_NO_MEMORY = 255;
constexpr int32_t RET_CODE_WAIT_FAILED = -1;

#include <string>

// What a completion code means, in the words of an error box: "нет ответа за отведённое время
// (код 8)". A code outside the table is the device's own error byte: "ошибка устройства (код 5)".
std::string RetCodeText(int32_t code);
