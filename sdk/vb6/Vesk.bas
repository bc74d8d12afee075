Attribute VB_Name = "Vesk"
' Vesk.bas - VESK.dll for Visual Basic 6 and 32-bit VBA.
'
' The functions of include/vesk.h, each bound to its plain exported name.
' VESK.dll is a 32-bit DLL: 32-bit Office and VB6 only. ACCID and HPT are
' opaque handles held in a Long; 0 means none. A C text result (VeskVersion,
' VeskReadM) comes back as the address of the text, which VeskText copies
' into a String; VeskReadText and VeskVersionText do that for you.
'
' Reads and writes behave as the C header says, with the same fixed results
' on refusal (for instance VeskReadR gives 3.4028235E+38 when the access is
' not OK). The thread that opened the first access of the machine must keep
' its message loop running (a form's own loop does), since the library
' relays the runtime's "rdbNotOkMsg" from there.
Option Explicit

' Value type codes, as VeskType gives them.
Public Const VESK_DISCRETE As Long = 1
Public Const VESK_INTEGER As Long = 2
Public Const VESK_REAL As Long = 3
Public Const VESK_MESSAGE As Long = 4
Public Const VESK_ALARM_GROUP As Long = 7
Public Const VESK_TREND As Long = 12
Public Const VESK_TAG_REF As Long = 13

' The view number that the plain (non-View) operations send.
Public Const VESK_DEFAULT_VIEW As Long = 137

' A FILETIME, under a name of its own so that it does not clash with the
' FILETIME of another API module in the same project.
Public Type VeskFileTime
    dwLowDateTime As Long
    dwHighDateTime As Long
End Type

' ---- the library ----
Public Declare Function VeskVersion Lib "VESK.dll" () As Long

' ---- accesses ----
Public Declare Function VeskInit Lib "VESK.dll" (ByVal hWndClient As Long, ByVal extraBytes As Long) As Long
Public Declare Function VeskInit_AS Lib "VESK.dll" (ByVal hWndClient As Long, ByVal extraBytes As Long) As Long
Public Declare Function VeskShutdown Lib "VESK.dll" (ByVal accid As Long) As Long
Public Declare Sub VeskShutdownAllAssociated Lib "VESK.dll" (ByVal hWndClient As Long)
Public Declare Function VeskOK Lib "VESK.dll" (ByVal accid As Long) As Long
Public Declare Function VeskWndProc Lib "VESK.dll" (ByVal hWnd As Long, ByVal message As Long, _
    ByVal wParam As Long, ByVal lParam As Long) As Long
' Nonzero when the runtime marked the last command of the access processed.
Public Declare Function VeskLastCommandProcessed Lib "VESK.dll" (ByVal accid As Long) As Long
' The runtime's index of the handle's tag (0 for a null handle); the
' testbed's change report carries it in wParam.
Public Declare Function VeskGetTagIndex Lib "VESK.dll" (ByVal hpt As Long) As Long

' ---- point handles ----
Public Declare Function VeskHandleCreate Lib "VESK.dll" (ByVal accid As Long, ByVal pointName As String) As Long
Public Declare Function VeskHandleDelete Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskDelete Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskHandleAndRTagDelete Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long

' ---- activation ----
Public Declare Function VeskHandleActivate Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskHandleActivateAndNotify Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskHandleActivateAndSndNotify Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskActivate Lib "VESK.dll" (ByVal accid As Long, ByVal pointName As String) As Long
Public Declare Function VeskActivateAndNotify Lib "VESK.dll" (ByVal accid As Long, ByVal pointName As String) As Long
Public Declare Function VeskActivateAndSendNotify Lib "VESK.dll" (ByVal accid As Long, ByVal pointName As String) As Long
Public Declare Function VeskHandleDeactivate Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskDeactivate Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskHandleDeactivateNoRTagDelete Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long

' ---- handle queries and client data ----
Public Declare Function VeskType Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskGetFieldType Lib "VESK.dll" (ByVal hpt As Long) As Integer
Public Declare Function VeskACCIDFromHPT Lib "VESK.dll" (ByVal hpt As Long) As Long
Public Declare Function VeskSetExtraLong Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal offset As Long, ByVal value As Long) As Long
Public Declare Function VeskGetExtraLong Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal offset As Long) As Long
Public Declare Function VeskSetExtraInt Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal offset As Long, ByVal value As Long) As Long
Public Declare Function VeskGetExtraInt Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal offset As Long) As Long

' ---- reads ----
Public Declare Function VeskReadD Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskReadI Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Long
Public Declare Function VeskReadR Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Single
Public Declare Function VeskReadA Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Double
' Fills buffer (the first of length bytes: pass b(0) of a Byte array) and
' returns the address of the text it gives: the buffer's, or the fixed text
' on refusal. VeskReadText is the easy way.
Public Declare Function VeskReadM Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByRef buffer As Byte, ByVal length As Long) As Long
Public Declare Function VeskGetTime Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByRef changed As VeskFileTime) As Long
Public Declare Function VeskGetQuality Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long) As Integer

' ---- writes ----
Public Declare Function VeskWriteD Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, ByVal value As Long) As Long
Public Declare Function VeskWriteI Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, ByVal value As Long) As Long
Public Declare Function VeskWriteR Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, ByVal value As Single) As Long
Public Declare Function VeskWriteA Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, ByVal value As Double) As Long
Public Declare Function VeskWriteM Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, ByVal text As String) As Long
Public Declare Function VeskViewWriteD Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal value As Long, ByVal viewId As Long) As Long
Public Declare Function VeskViewWriteI Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal value As Long, ByVal viewId As Long) As Long
Public Declare Function VeskViewWriteR Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal value As Single, ByVal viewId As Long) As Long
Public Declare Function VeskViewWriteA Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal value As Double, ByVal viewId As Long) As Long
Public Declare Function VeskViewWriteM Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal text As String, ByVal viewId As Long) As Long

' ---- alarm-buffer entries and remote acknowledgements ----
Public Declare Function VeskAlmBufAddEntry Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal entryValue As Long, ByVal entryExtra As Long) As Long
Public Declare Function VeskViewAlmBufAddEntry Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal viewId As Long, ByVal entryValue As Long, ByVal entryExtra As Long) As Long
Public Declare Function VeskAckRemote Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal text As String, ByVal unused As Long) As Long
Public Declare Function VeskViewAckRemote Lib "VESK.dll" (ByVal accid As Long, ByVal hpt As Long, _
    ByVal viewId As Long, ByVal text As String, ByVal unused As Long) As Long

' ---- copying a C text into a String ----
Private Declare Function lstrlenA Lib "kernel32" (ByVal address As Long) As Long
Private Declare Sub CopyMemory Lib "kernel32" Alias "RtlMoveMemory" (ByVal destination As String, _
    ByVal source As Long, ByVal bytes As Long)

' The zero-terminated ANSI text at address; "" for 0.
Public Function VeskText(ByVal address As Long) As String
    Dim bytes As Long
    If address = 0 Then Exit Function
    bytes = lstrlenA(address)
    VeskText = String$(bytes, 0)
    If bytes > 0 Then CopyMemory VeskText, address, bytes
End Function

Public Function VeskVersionText() As String
    VeskVersionText = VeskText(VeskVersion())
End Function

' The point's value as text (at most maxBytes - 1 characters), or the
' library's fixed text on refusal.
Public Function VeskReadText(ByVal accid As Long, ByVal hpt As Long, Optional ByVal maxBytes As Long = 256) As String
    ' A Byte array, not a String: VB would pass a String through a temporary
    ' copy, and the address returned would point into freed memory.
    Dim buffer() As Byte
    If maxBytes < 1 Then maxBytes = 1
    ReDim buffer(maxBytes - 1)
    VeskReadText = VeskText(VeskReadM(accid, hpt, buffer(0), maxBytes))
End Function
