// The model of one simulated reader and its command handlers.
//
// Each command is one small handler (a member function listed in the command table of
// SimReader.cpp): it reads the request's payload, changes the model and gives the result
// byte and the data of the answer. The reader answers
//   - a presence request with [address][0xFD][software mode][version high][version low],
//     the version being that of the running software (application or boot loader);
//   - a command with a data answer [address][0xFB][n][command][result][data][checksum], n
//     counting the command byte, the result byte and the data; a command sent without the
//     reply bit, or one that takes time, is answered busy (0xFF) and finished on a later poll;
//   - a poll with the result of the command it is working on (busy while it runs);
//   - a settings frame with a data answer on the old line, then it switches.
// Choice: the command byte of an answer is the request's code byte as it came, reply bit
// included; a poll's answer carries the code byte of the command it reports, and the answer
// to a short frame that reports no command carries that frame's type.
// Behaviour the readers' documentation leaves open is chosen here and noted at the code.
#pragma once

#include "SimFrameDecoder.h"
#include "SimReaderControl.h"
#include "SimReaderEvents.h"
#include "SimReaderMemory.h"
#include "SimReaderParameters.h"
#include "SimReaderUsers.h"
#include "SimReaderSchedules.h"
#include "SimSearchRun.h"

#include "platform/base/Types.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::sim {

constexpr BYTE kSoftwareModeBootloader = 13;
constexpr BYTE kSoftwareModeApplication = 14;

struct SimVersions {
  BYTE hardware = 10;
  BYTE bootloader = 110;
  BYTE os = 130;
  BYTE application = 150;
};

// The logon state of a reader. Levels on the wire: 1 installer, 0 user.
enum class SimLogon { None, User, Installer };

class CSimReader {
public:
  explicit CSimReader(BYTE address);

  // --- model (set up by tests and the program) ---
  BYTE address = 0;
  BYTE softwareMode = kSoftwareModeApplication;
  SimVersions versions;
  DWORD serialNumber = 0;
  std::string name;
  LONG installerPin = 0;
  LONG userPin = 0;
  SimLogon logon = SimLogon::None;

  // The line this reader listens on: speed and two stop bits (0 / false: any line, the state
  // until the reader is told a setting). Frames sent on another line are not heard.
  DWORD lineSpeed = 0;
  bool lineTwoStopBits = true;
  // Stored parameters 46 (baud code) and 47 (character-frame code); they take effect when
  // the reader restarts (ApplyLineParameters).
  BYTE nvpBaudCode = 0x3A;
  BYTE nvpFrameCode = 0x0C;
  // Set by ActivateBootLoader in the boot loader: the boot loader stays for an upload.
  bool bootloaderActivated = false;

  // Restart: silent for bootMs, then in the boot loader for bootloaderWindowMs (for good once
  // the boot loader is activated), then in the application (injectable clock).
  DWORD bootMs = 1500;
  DWORD bootloaderWindowMs = 2000;
  // Reader information 0 (reader card options) and 1 (bypass options).
  std::array<BYTE, 2> readerInformation{0x21, 0x03};
  // RFID interface mode: 256 receiving, 0 off; back to 256 on every restart.
  WORD rfidMode = 256;
  int restarts = 0;
  // Processor memory, serial EEPROM and flash (SimReaderMemory.cpp).
  SimReaderMemory memory;
  // The user database.
  SimUserTable users;
  // Time schemes, user groups and holidays (SimReaderSchedules.cpp).
  SimReaderSchedules schedules;
  // The non-volatile parameters (SimReaderParameters.cpp).
  SimReaderParameters parameters;
  // The event log (SimReaderEvents.cpp).
  SimEventLog events;
  // How it reads what the documentation leaves open about its searches and cursors
  // (SimSearchRun.h): the events' search and the users' searches alike.
  SimReadings readings;

  // Inputs, outputs, the door and the RFID emulation (SimReaderControl.cpp).
  SimReaderControl control;

  // A reset command or a power cycle: the logon, a pending command and the boot loader's
  // activation are gone, the line parameters take effect, and the reader boots.
  void Restart();
  // The real-time clock: seconds since 2000-01-01, running on the injectable clock.
  DWORD ClockSeconds() const;
  void SetClockSeconds(DWORD seconds);

  // True when a frame sent at this speed and stop bits reaches the reader.
  bool Hears(DWORD speed, bool twoStopBits) const;
  // A restart: the line settings become those of parameters 46 and 47.
  void ApplyLineParameters();

  // Commands that take this long (on the injectable clock) answer busy first and are
  // finished on a poll once the time has passed.
  void SetCommandBusyTime(BYTE code, DWORD milliseconds);
  // Commands refused with 0xFE (not authorised) unless a logon is in force.
  void SetNeedsLogon(BYTE code, bool needsLogon);

  // The answer frame to a request addressed to this reader; empty for no answer.
  std::vector<BYTE> Answer(const SimRequest& request);
  // The answer of a reader that refuses the request as not authorised and does nothing else.
  std::vector<BYTE> Refusal(const SimRequest& request);

  // Positions in a data answer.
  static constexpr std::size_t kAnswerCommandIndex = 3;
  static constexpr std::size_t kAnswerResultIndex = 4;
  static constexpr std::size_t kAnswerDataIndex = 5;
  // The frame of a data answer: [address][0xFB][2 + data][command][result][data][checksum].
  static std::vector<BYTE> DataAnswer(BYTE address, BYTE command, BYTE result, const std::vector<BYTE>& data);

private:
  struct Outcome {
    BYTE command = 0;  // the code byte the answer carries
    BYTE result = 0;
    std::vector<BYTE> data;
  };
  using Handler = void (CSimReader::*)(const SimRequest&, Outcome&);
  struct Command {
    Handler handler = nullptr;
    bool inBootloader = false;  // answered in the boot loader too
  };
  static const std::array<Command, 64>& Commands();

  std::vector<BYTE> AnswerCommand(const SimRequest& request);
  std::vector<BYTE> AnswerPoll();
  std::vector<BYTE> AnswerPresence() const;
  std::vector<BYTE> AnswerSettings(const SimRequest& request);

  // Handlers.
  void OnLogon(const SimRequest& request, Outcome& outcome);
  void OnGetName(const SimRequest& request, Outcome& outcome);
  void OnGetSerialNumber(const SimRequest& request, Outcome& outcome);
  void OnGetVersionInformation(const SimRequest& request, Outcome& outcome);
  void OnActivateBootLoader(const SimRequest& request, Outcome& outcome);
  void OnGetNVP(const SimRequest& request, Outcome& outcome);
  void OnSetNVP(const SimRequest& request, Outcome& outcome);
  void OnGetRTCTime(const SimRequest& request, Outcome& outcome);
  void OnSetRTCTime(const SimRequest& request, Outcome& outcome);
  void OnGetReaderInformation(const SimRequest& request, Outcome& outcome);
  void OnSetRFIDInterfaceMode(const SimRequest& request, Outcome& outcome);
  void OnGetInputStatus(const SimRequest& request, Outcome& outcome);
  void OnSetOutputStatus(const SimRequest& request, Outcome& outcome);
  void OnGetOutputStatus(const SimRequest& request, Outcome& outcome);
  void OnEmulatePresentingID(const SimRequest& request, Outcome& outcome);
  void OnEmulateRPGKeys(const SimRequest& request, Outcome& outcome);
  void OnTransmitIDs(const SimRequest& request, Outcome& outcome);
  void OnDoorAction(const SimRequest& request, Outcome& outcome);
  void OnCreateTimeScheme(const SimRequest& request, Outcome& outcome);
  void OnRemoveTimeScheme(const SimRequest& request, Outcome& outcome);
  void OnGetTimeScheme(const SimRequest& request, Outcome& outcome);
  void OnCreateUserGroup(const SimRequest& request, Outcome& outcome);
  void OnRemoveUserGroup(const SimRequest& request, Outcome& outcome);
  void OnGetUserGroup(const SimRequest& request, Outcome& outcome);
  void OnGetHoliday(const SimRequest& request, Outcome& outcome);
  void OnRemoveHolidays(const SimRequest& request, Outcome& outcome);
  void OnWriteHoliday(const SimRequest& request, Outcome& outcome);
  // Event log (SimReaderEvents.cpp).
  void OnGetEventLogInfo(const SimRequest& request, Outcome& outcome);
  void OnReadNextEvent(const SimRequest& request, Outcome& outcome);
  void OnEraseEventLog(const SimRequest& request, Outcome& outcome);
  void OnSearchEventAdvanced(const SimRequest& request, Outcome& outcome);
  void OnSetFileSystem(const SimRequest& request, Outcome& outcome);
  // Memory and flash (SimReaderMemory.cpp).
  void OnReadMemory(const SimRequest& request, Outcome& outcome);
  void OnWriteMemory(const SimRequest& request, Outcome& outcome);
  void OnEraseFlashMemory(const SimRequest& request, Outcome& outcome);
  void OnVerifyFlashMemory(const SimRequest& request, Outcome& outcome);
  // Users (SimReaderUsers.cpp).
  void AnswerUser(const SimUser& user, Outcome& outcome);
  // Answers the run's next user that matches, or that none is left.
  void AnswerNextUser(SimSearchRun& run, const SimUserCriteria& matches, Outcome& outcome);
  void OnGetDatabaseInfo(const SimRequest& request, Outcome& outcome);
  void OnSearchUserByID(const SimRequest& request, Outcome& outcome);
  void OnSearchFirstUserByLevel(const SimRequest& request, Outcome& outcome);
  void OnSearchNextUserByLevel(const SimRequest& request, Outcome& outcome);
  void OnSearchUserAdvanced(const SimRequest& request, Outcome& outcome);
  void OnAddUser(const SimRequest& request, Outcome& outcome);
  void OnDeleteUser(const SimRequest& request, Outcome& outcome);
  void OnGetValidPeriod(const SimRequest& request, Outcome& outcome);
  void OnSetValidPeriod(const SimRequest& request, Outcome& outcome);
  void OnEraseUserDatabase(const SimRequest& request, Outcome& outcome);
  void OnErase(const SimRequest& request, Outcome& outcome);

  // Moves on through the boot phases as time passes; true while the reader is silent.
  bool Booting();
  bool m_fBooting = false;
  std::uint64_t m_silentUntilNs = 0;
  std::uint64_t m_bootloaderUntilNs = 0;
  DWORD m_clockSeconds = 0;
  std::uint64_t m_clockSetNs = 0;

  std::array<DWORD, 64> m_busyTime{};
  std::array<bool, 64> m_needsLogon{};
  // The command being worked on: its answer, and when it is done (clock nanoseconds).
  bool m_fPending = false;
  Outcome m_pending;
  std::uint64_t m_pendingDoneNs = 0;
};

}  // namespace quarn::sim
