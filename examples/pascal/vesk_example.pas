{
  vesk_example.pas - a small Pascal client of VESK.dll through the SDK's
  unit Vesk: it opens an access for a window of its own, reads a real tag,
  its engineering units and quality, writes a limit of it and reads the
  limit back, reads a discrete tag and shuts down. It runs with the
  compiler's own floating-point control word, whatever that is.

    fpc -Twin32 -Pi386 -Fu<sdk>/share/vesk/pascal vesk_example.pas
    vesk_example [TAG [DISCRETE]]      (default Pump1 Motor1Run)

  Exit code 0 when the limit read back is the value written, 1 when the
  runtime is not available, 2 when a point does not resolve or the value
  does not come back.
}
program vesk_example;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$APPTYPE CONSOLE}

uses
  Windows, Vesk;

function ClientProc(Wnd: HWND; Msg: UINT; WP: WPARAM; LP: LPARAM): LRESULT; stdcall;
begin
  Result := DefWindowProcA(Wnd, Msg, WP, LP);
end;

{ Dispatches what is waiting, so the library's hidden window sees its messages. }
procedure Pump;
var
  M: TMsg;
begin
  while PeekMessageA(@M, 0, 0, 0, PM_REMOVE) do
  begin
    TranslateMessage(@M);
    DispatchMessageA(@M);
  end;
end;

var
  TagName, DiscreteName, LimitName, UnitsName: AnsiString;
  WindowClass: TWndClassA;
  Window: HWND;
  Access: ACCID;
  Value, Limit, Units, Discrete: HPT;
  Text: array[0..79] of AnsiChar;
  Time: TFileTime;
  ReadBack: Single;
  Code: LongInt;

begin
  TagName := 'Pump1';
  DiscreteName := 'Motor1Run';
  if ParamCount >= 1 then
    TagName := ParamStr(1);
  if ParamCount >= 2 then
    DiscreteName := ParamStr(2);
  LimitName := TagName + '.HiLimit';
  UnitsName := TagName + '.EngUnits';
  Code := 0;

  WriteLn('FPU control word $', HexStr(Get8087CW, 4));

  FillChar(WindowClass, SizeOf(WindowClass), 0);
  WindowClass.lpfnWndProc := @ClientProc;
  WindowClass.hInstance := GetModuleHandleA(nil);
  WindowClass.lpszClassName := 'VeskPascalClient';
  RegisterClassA(WindowClass);
  Window := CreateWindowExA(0, 'VeskPascalClient', 'vesk pascal example', WS_POPUP,
    0, 0, 0, 0, 0, 0, WindowClass.hInstance, nil);

  WriteLn('library ', VeskVersion);
  Access := VeskInit(Window, 0);
  if Access = nil then
  begin
    WriteLn(ErrOutput, 'vesk_example: runtime not available');
    Halt(1);
  end;

  Value := VeskHandleCreate(Access, PAnsiChar(TagName));
  Limit := VeskHandleCreate(Access, PAnsiChar(LimitName));
  Units := VeskHandleCreate(Access, PAnsiChar(UnitsName));
  Discrete := VeskHandleCreate(Access, PAnsiChar(DiscreteName));
  if (Value = nil) or (Limit = nil) or (Units = nil) or (Discrete = nil) then
  begin
    WriteLn(ErrOutput, 'vesk_example: a point of ', TagName, ' or ', DiscreteName,
      ' does not resolve');
    Code := 2;
  end
  else
  begin
    WriteLn(TagName, ' = ', VeskReadA(Access, Value):0:3, ' ',
      VeskReadM(Access, Units, @Text[0], SizeOf(Text)), ' (type ', VeskType(Access, Value),
      ', quality $', HexStr(VeskGetQuality(Access, Value), 4), ')');
    if VeskGetTime(Access, Value, Time) then
      WriteLn(TagName, ' changed at file time $', HexStr(Time.dwHighDateTime, 8),
        HexStr(Time.dwLowDateTime, 8));
    WriteLn(LimitName, ' was ', VeskReadR(Access, Limit):0:3, ' (field ',
      VeskGetFieldType(Limit), ')');
    VeskWriteR(Access, Limit, 42.5);
    ReadBack := VeskReadR(Access, Limit);
    WriteLn(LimitName, ' is now ', ReadBack:0:3);
    if ReadBack <> 42.5 then
      Code := 2;
    WriteLn(DiscreteName, ' = ', VeskReadD(Access, Discrete));
  end;

  Pump;
  VeskShutdown(Access);
  DestroyWindow(Window);
  Halt(Code);
end.
