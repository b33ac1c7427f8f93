// The player object's class and its three interfaces, as a client sees them: the jukebox host and
// the configuration launcher include this header and reach the object only through COM
// (CoCreateInstance with CLSID_ZeltoPlayer), never by linking the server library.
//
// Interfaces are abstract classes whose virtual functions stand in their places (place 0 first);
// every method takes the interface pointer first and, but for IQD_Version::GetVersion, returns a
// result code: 0 for success, else a ZELTO_E_* code of protocol/errors.h. int is 32 bits.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

// {7C1F4A61-3E25-4B8D-9F60-2A5D8C41B7E0}
inline constexpr CLSID CLSID_ZeltoPlayer = {
    0x7C1F4A61, 0x3E25, 0x4B8D, {0x9F, 0x60, 0x2A, 0x5D, 0x8C, 0x41, 0xB7, 0xE0}};
// {7C1F4A60-3E25-4B8D-9F60-2A5D8C41B7E0}
inline constexpr IID IID_IZeltoPlayer = {
    0x7C1F4A60, 0x3E25, 0x4B8D, {0x9F, 0x60, 0x2A, 0x5D, 0x8C, 0x41, 0xB7, 0xE0}};
// {7C1F4A62-3E25-4B8D-9F60-2A5D8C41B7E0}
inline constexpr IID IID_IZeltoPlayerConfig = {
    0x7C1F4A62, 0x3E25, 0x4B8D, {0x9F, 0x60, 0x2A, 0x5D, 0x8C, 0x41, 0xB7, 0xE0}};
// {2E9B5D30-6F14-4C72-8A1E-5B3C9D07F4A6}
inline constexpr IID IID_IQD_Version = {
    0x2E9B5D30, 0x6F14, 0x4C72, {0x8A, 0x1E, 0x5B, 0x3C, 0x9D, 0x07, 0xF4, 0xA6}};

// The class as it is registered.
inline constexpr char kZeltoPlayerClassText[] = "{7C1F4A61-3E25-4B8D-9F60-2A5D8C41B7E0}";
inline constexpr char kZeltoPlayerProgId[] = "Zelto-for-MusicMatch.OBJECT.1";
inline constexpr char kZeltoPlayerDescription[] = "QD Zelto MusicMatch Interface";
// The server library's file name.
inline constexpr char kZeltoServerName[] = "IZeltoKV.dll";

// The player interface the host drives. unit is the player number (only 1 exists); bank 0 is
// the player's memory; indexes and positions count from 0.
class IZeltoPlayer : public IUnknown {
 public:
  virtual HRESULT Init(int unit, HWND host) = 0;                                            // 3
  virtual HRESULT DetectPlayer(int* present) = 0;                                           // 4
  virtual HRESULT Connect(int unit) = 0;                                                    // 5
  virtual HRESULT GetMemoryInfo(int unit, int bank, int* total, int* free,                  //
                                bool useCached) = 0;                                        // 6
  virtual HRESULT GetTrackCount(int unit, int bank, int* count) = 0;                        // 7
  virtual HRESULT GetTrackInfo(int unit, int bank, int index, char** name, int* size) = 0;  // 8
  virtual HRESULT DownloadTrack(int unit, int bank, int position, const char* file) = 0;    // 9
  // Always ZELTO_E_FUNCTION_UNSUPPORTED; the values are not looked at.
  virtual HRESULT UnsupportedOperation(int, int, int, int) = 0;                               // 10
  virtual HRESULT MoveTrack(int unit, int bank, int from, int bank2, int to) = 0;             // 11
  virtual HRESULT EraseAll(int unit, int bank) = 0;                                           // 12
  virtual HRESULT DeleteTrack(int unit, int bank, const char* file) = 0;                      // 13
  virtual HRESULT GetPlayerName(char** name) = 0;                                             // 14
  virtual HRESULT GetTrackSizeOnPlayer(int unit, int bank, const char* file, int* size) = 0;  // 15

 protected:
  IZeltoPlayer() = default;
  IZeltoPlayer(const IZeltoPlayer&) = default;
  IZeltoPlayer& operator=(const IZeltoPlayer&) = default;
  ~IZeltoPlayer() = default;
};

// The player interface with the configuration, player-data and album-name methods. The object
// answers IID_IZeltoPlayer and IID_IZeltoPlayerConfig with the same pointer.
class IZeltoPlayerConfig : public IZeltoPlayer {
 public:
  // The argument is not used (the launcher passes 1).
  virtual HRESULT ShowConfiguration(int) = 0;                  // 16
  virtual HRESULT ReadPlayerData(void* buffer, int size) = 0;  // 17
  virtual HRESULT SetAlbumName(const char* name) = 0;          // 18

 protected:
  IZeltoPlayerConfig() = default;
  IZeltoPlayerConfig(const IZeltoPlayerConfig&) = default;
  IZeltoPlayerConfig& operator=(const IZeltoPlayerConfig&) = default;
  ~IZeltoPlayerConfig() = default;
};

class IQD_Version : public IUnknown {
 public:
  // The head of the record GetVersion hands out; the executable's version resource follows it,
  // TotalSize - 12 bytes. All fields little-endian.
  struct VersionStruct {
    DWORD TotalSize;
    FILETIME Time;  // last written, or created when the last-write time is 0
  };

  // 1 when *record holds a new record of the calling process's executable, 0 when none was made
  // (*record null): a plain value, not a result code. The record is the caller's: it is fixed
  // memory of the process (LocalAlloc), which every module frees alike with LocalFree, whatever
  // runtime it was built with.
  virtual int GetVersion(VersionStruct** record) = 0;  // 3

 protected:
  IQD_Version() = default;
  IQD_Version(const IQD_Version&) = default;
  IQD_Version& operator=(const IQD_Version&) = default;
  ~IQD_Version() = default;
};
static_assert(sizeof(IQD_Version::VersionStruct) == 12);
