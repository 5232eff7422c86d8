// Device access tokens and the data source's open counter: System V semaphores keyed on files.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace velmora::scanner {

// Why the last take of a token ended as it did.
enum class TokenStatus {
    Granted,      // the caller now holds the token
    CannotBeMade, // the token file or its semaphore could not be had; trying again will not help
    NotGranted,   // another process held the token for every try
};

// Sleeps between tries; tests pass one that only records the waits.
using TokenSleeper = std::function<void(std::chrono::milliseconds)>;

// The real sleeper (std::this_thread::sleep_for).
TokenSleeper defaultTokenSleeper();

// How one take tries: `tries` non-blocking attempts `interval` apart; with giveUpWhenBusy the
// first busy answer ends the take (hosts that must not wait).
struct TokenWait {
    int tries = 10;
    std::chrono::milliseconds interval{1000};
    bool giveUpWhenBusy = false;
    TokenSleeper sleep; // empty: defaultTokenSleeper()
};

// Chooses the project byte of the tokens' keys (one character; "a" when unset or not a single
// character). Tests set another so that their tokens can never be the machine's real ones.
constexpr const char* kTokenKeyIdVariable = "VELMORA_TOKEN_KEY_ID";
constexpr char kProductionTokenKeyId = 'a';

// The project byte in use: kProductionTokenKeyId, or the one VELMORA_TOKEN_KEY_ID names.
int tokenKeyProject();

// The System V key of the token or counter keyed on `path` (the file must exist), -1 when it
// cannot be made. With the production byte it is ftok's key of the file; with any other byte
// (tests, runs by hand) it is that byte over a hash of the file's full path, so that a key file
// made where a deleted one was (on its inode) never finds the deleted one's set.
key_t tokenKey(const std::string& path);

// Takes the device token keyed on `path` (created empty, 0600, when missing; an existing path
// must be the user's own regular file). Answers the semaphore id of the held token, or -1 with
// the reason in `status` when given. The token goes back with ReleaseAccessTocken, or through
// the system when the process ends (undo).
int GetAccessTocken(const std::string& path, TokenStatus* status = nullptr, const TokenWait& wait = {});

// Gives a token back; -1 does nothing.
void ReleaseAccessTocken(int semid);

// The semaphore's current value (1 free, 0 held); -1 when the id is not valid. For diagnostics
// and tests.
int tokenValue(int semid);

// The user's preferences folder without a trailing "/", created if missing; false when it
// cannot be had (then `folder` is left as it was).
bool GetPreferencesFolder(std::string& folder);

// The open-counter file of a device number: "<preferences>/DS-<hex>-Access", or
// "/tmp/DS-<hex>-Access" without a preferences folder.
std::string GetDSTokenFile(unsigned device);

// The semaphore id of the open counter of `device` (created at 0), or -1.
int getDSSemid(unsigned device);

// Adds 1 to the open counter (with undo); 0 or -1.
int getDSToken(unsigned device);

// Subtracts 1 (with undo); -1 when the counter is already 0 or the counter cannot be had.
int putDSToken(unsigned device);

// True when the open counter is not 0.
bool isOpenDS(unsigned device);

} // namespace velmora::scanner
