{
  vesk.pas - VESK.dll for Delphi and Free Pascal (32-bit Windows).

  The functions of include/vesk.h, each stdcall and bound to its plain
  exported name. ACCID and HPT are opaque; nil means none. Reads and writes
  behave as the C header says, with the same fixed results on refusal
  (for instance VeskReadR gives 3.4028235e38 and VeskReadM the library's
  fixed text when the access is not OK).

  Free Pascal:  fpc -Twin32 -Pi386 -Fu<this folder> client.pas
  Delphi:       add this unit to the project (Win32 platform).

  The thread that opened the first access of the machine must dispatch
  window messages (GetMessage/PeekMessage and DispatchMessage), since the
  library relays the runtime's "rdbNotOkMsg" from there.
}
unit Vesk;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  Windows;

const
  VeskDll = 'VESK.dll';

  { Value type codes, as VeskType gives them. }
  VESK_DISCRETE = 1;
  VESK_INTEGER = 2;
  VESK_REAL = 3;
  VESK_MESSAGE = 4;
  VESK_ALARM_GROUP = 7;
  VESK_TREND = 12;
  VESK_TAG_REF = 13;

  { The view number that the plain (non-View) operations send. }
  VESK_DEFAULT_VIEW = 137;

type
  { An open access to the runtime's database. }
  ACCID = type Pointer;
  { A point handle: a tag, a field of a tag or a remote reference. }
  HPT = type Pointer;

{ ---- the library ---- }
function VeskVersion: PAnsiChar; stdcall; external VeskDll name 'VeskVersion';

{ ---- accesses ---- }
function VeskInit(WndClient: HWND; ExtraBytes: LongInt): ACCID; stdcall;
  external VeskDll name 'VeskInit';
function VeskInit_AS(WndClient: HWND; ExtraBytes: LongInt): ACCID; stdcall;
  external VeskDll name 'VeskInit_AS';
function VeskShutdown(Access: ACCID): BOOL; stdcall; external VeskDll name 'VeskShutdown';
procedure VeskShutdownAllAssociated(WndClient: HWND); stdcall;
  external VeskDll name 'VeskShutdownAllAssociated';
function VeskOK(Access: ACCID): BOOL; stdcall; external VeskDll name 'VeskOK';
function VeskWndProc(Wnd: HWND; Msg: UINT; WP: WPARAM; LP: LPARAM): LRESULT; stdcall;
  external VeskDll name 'VeskWndProc';
{ TRUE when the runtime marked the last command of the access processed. }
function VeskLastCommandProcessed(Access: ACCID): BOOL; stdcall;
  external VeskDll name 'VeskLastCommandProcessed';
{ The runtime's index of the handle's tag (0 for a null handle); the
  testbed's change report carries it in wParam. }
function VeskGetTagIndex(Point: HPT): DWORD; stdcall;
  external VeskDll name 'VeskGetTagIndex';

{ ---- point handles ---- }
function VeskHandleCreate(Access: ACCID; PointName: PAnsiChar): HPT; stdcall;
  external VeskDll name 'VeskHandleCreate';
function VeskHandleDelete(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleDelete';
function VeskDelete(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskDelete';
function VeskHandleAndRTagDelete(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleAndRTagDelete';

{ ---- activation ---- }
function VeskHandleActivate(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleActivate';
function VeskHandleActivateAndNotify(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleActivateAndNotify';
function VeskHandleActivateAndSndNotify(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleActivateAndSndNotify';
function VeskActivate(Access: ACCID; PointName: PAnsiChar): HPT; stdcall;
  external VeskDll name 'VeskActivate';
function VeskActivateAndNotify(Access: ACCID; PointName: PAnsiChar): HPT; stdcall;
  external VeskDll name 'VeskActivateAndNotify';
function VeskActivateAndSendNotify(Access: ACCID; PointName: PAnsiChar): HPT; stdcall;
  external VeskDll name 'VeskActivateAndSendNotify';
function VeskHandleDeactivate(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleDeactivate';
function VeskDeactivate(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskDeactivate';
function VeskHandleDeactivateNoRTagDelete(Access: ACCID; Point: HPT): LongInt; stdcall;
  external VeskDll name 'VeskHandleDeactivateNoRTagDelete';

{ ---- handle queries and client data ---- }
function VeskType(Access: ACCID; Point: HPT): LongInt; stdcall; external VeskDll name 'VeskType';
function VeskGetFieldType(Point: HPT): Word; stdcall; external VeskDll name 'VeskGetFieldType';
function VeskACCIDFromHPT(Point: HPT): ACCID; stdcall; external VeskDll name 'VeskACCIDFromHPT';
function VeskSetExtraLong(Access: ACCID; Point: HPT; Offset, Value: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskSetExtraLong';
function VeskGetExtraLong(Access: ACCID; Point: HPT; Offset: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskGetExtraLong';
function VeskSetExtraInt(Access: ACCID; Point: HPT; Offset, Value: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskSetExtraInt';
function VeskGetExtraInt(Access: ACCID; Point: HPT; Offset: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskGetExtraInt';

{ ---- reads ---- }
function VeskReadD(Access: ACCID; Point: HPT): LongInt; stdcall; external VeskDll name 'VeskReadD';
function VeskReadI(Access: ACCID; Point: HPT): LongInt; stdcall; external VeskDll name 'VeskReadI';
function VeskReadR(Access: ACCID; Point: HPT): Single; stdcall; external VeskDll name 'VeskReadR';
function VeskReadA(Access: ACCID; Point: HPT): Double; stdcall; external VeskDll name 'VeskReadA';
{ Copies the text into Buffer (Length bytes with the terminating zero) and
  returns Buffer, or the library's fixed text on refusal. }
function VeskReadM(Access: ACCID; Point: HPT; Buffer: PAnsiChar; Length: LongInt): PAnsiChar;
  stdcall; external VeskDll name 'VeskReadM';
function VeskGetTime(Access: ACCID; Point: HPT; var Time: TFileTime): BOOL; stdcall;
  external VeskDll name 'VeskGetTime';
function VeskGetQuality(Access: ACCID; Point: HPT): Word; stdcall;
  external VeskDll name 'VeskGetQuality';

{ ---- writes ---- }
function VeskWriteD(Access: ACCID; Point: HPT; Value: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskWriteD';
function VeskWriteI(Access: ACCID; Point: HPT; Value: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskWriteI';
function VeskWriteR(Access: ACCID; Point: HPT; Value: Single): LongInt; stdcall;
  external VeskDll name 'VeskWriteR';
function VeskWriteA(Access: ACCID; Point: HPT; Value: Double): LongInt; stdcall;
  external VeskDll name 'VeskWriteA';
function VeskWriteM(Access: ACCID; Point: HPT; Text: PAnsiChar): LongInt; stdcall;
  external VeskDll name 'VeskWriteM';
function VeskViewWriteD(Access: ACCID; Point: HPT; Value, ViewId: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskViewWriteD';
function VeskViewWriteI(Access: ACCID; Point: HPT; Value, ViewId: LongInt): LongInt; stdcall;
  external VeskDll name 'VeskViewWriteI';
function VeskViewWriteR(Access: ACCID; Point: HPT; Value: Single; ViewId: LongInt): LongInt;
  stdcall; external VeskDll name 'VeskViewWriteR';
function VeskViewWriteA(Access: ACCID; Point: HPT; Value: Double; ViewId: LongInt): LongInt;
  stdcall; external VeskDll name 'VeskViewWriteA';
function VeskViewWriteM(Access: ACCID; Point: HPT; Text: PAnsiChar; ViewId: LongInt): LongInt;
  stdcall; external VeskDll name 'VeskViewWriteM';

{ ---- alarm-buffer entries and remote acknowledgements ---- }
function VeskAlmBufAddEntry(Access: ACCID; Point: HPT; EntryValue, EntryExtra: DWORD): LongInt;
  stdcall; external VeskDll name 'VeskAlmBufAddEntry';
function VeskViewAlmBufAddEntry(Access: ACCID; Point: HPT; ViewId: LongInt;
  EntryValue, EntryExtra: DWORD): LongInt; stdcall; external VeskDll name 'VeskViewAlmBufAddEntry';
function VeskAckRemote(Access: ACCID; Point: HPT; Text: PAnsiChar; Unused: DWORD): LongInt;
  stdcall; external VeskDll name 'VeskAckRemote';
function VeskViewAckRemote(Access: ACCID; Point: HPT; ViewId: LongInt; Text: PAnsiChar;
  Unused: DWORD): LongInt; stdcall; external VeskDll name 'VeskViewAckRemote';

implementation

end.
