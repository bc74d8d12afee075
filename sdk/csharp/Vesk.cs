// Vesk.cs - VESK.dll for C# (P/Invoke), for a process that runs as 32-bit
// (x86): VESK.dll is a 32-bit DLL.
//
// The functions of include/vesk.h, each __stdcall and bound to its exact
// exported name. ACCID and HPT are opaque handles held in an IntPtr;
// IntPtr.Zero means none. Texts go in as ANSI strings; a text result
// (VeskVersion, VeskReadM) comes back as the address of the text, which
// Vesk.Text copies into a string (or use Vesk.VersionText and Vesk.ReadText).
//
// Reads and writes behave as the C header says, with the same fixed results
// on refusal (for instance VeskReadR gives 3.4028235E+38 when the access is
// not OK). The thread that opened the first access of the machine must run a
// message loop (Application.Run does), since the library relays the
// runtime's "rdbNotOkMsg" from there.

using System;
using System.Runtime.InteropServices;
using FILETIME = System.Runtime.InteropServices.ComTypes.FILETIME;

namespace Vesk
{
    public static class Native
    {
        public const string Dll = "VESK.dll";

        // Value type codes, as VeskType gives them.
        public const int VESK_DISCRETE = 1;
        public const int VESK_INTEGER = 2;
        public const int VESK_REAL = 3;
        public const int VESK_MESSAGE = 4;
        public const int VESK_ALARM_GROUP = 7;
        public const int VESK_TREND = 12;
        public const int VESK_TAG_REF = 13;

        // The view number that the plain (non-View) operations send.
        public const int VESK_DEFAULT_VIEW = 137;

        // ---- the library ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskVersion();

        // ---- accesses ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskInit(IntPtr hWndClient, int extraBytes);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskInit_AS(IntPtr hWndClient, int extraBytes);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern bool VeskShutdown(IntPtr accid);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern void VeskShutdownAllAssociated(IntPtr hWndClient);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern bool VeskOK(IntPtr accid);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskWndProc(IntPtr hWnd, uint message, IntPtr wParam, IntPtr lParam);
        // True when the runtime marked the last command of the access processed.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern bool VeskLastCommandProcessed(IntPtr accid);
        // The runtime's index of the handle's tag (0 for a null handle); the
        // testbed's change report carries it in wParam.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern uint VeskGetTagIndex(IntPtr hpt);

        // ---- point handles ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern IntPtr VeskHandleCreate(IntPtr accid, string pointName);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleDelete(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskDelete(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleAndRTagDelete(IntPtr accid, IntPtr hpt);

        // ---- activation ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleActivate(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleActivateAndNotify(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleActivateAndSndNotify(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern IntPtr VeskActivate(IntPtr accid, string pointName);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern IntPtr VeskActivateAndNotify(IntPtr accid, string pointName);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern IntPtr VeskActivateAndSendNotify(IntPtr accid, string pointName);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleDeactivate(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskDeactivate(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskHandleDeactivateNoRTagDelete(IntPtr accid, IntPtr hpt);

        // ---- handle queries and client data ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskType(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern ushort VeskGetFieldType(IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskACCIDFromHPT(IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskSetExtraLong(IntPtr accid, IntPtr hpt, int offset, int value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskGetExtraLong(IntPtr accid, IntPtr hpt, int offset);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskSetExtraInt(IntPtr accid, IntPtr hpt, int offset, int value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskGetExtraInt(IntPtr accid, IntPtr hpt, int offset);

        // ---- reads ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskReadD(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskReadI(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern float VeskReadR(IntPtr accid, IntPtr hpt);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern double VeskReadA(IntPtr accid, IntPtr hpt);
        // Fills buffer (length bytes) and returns the address of the text it
        // gives: the buffer's, or the library's fixed text on refusal.
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern IntPtr VeskReadM(IntPtr accid, IntPtr hpt, IntPtr buffer, int length);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern bool VeskGetTime(IntPtr accid, IntPtr hpt, out FILETIME time);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern ushort VeskGetQuality(IntPtr accid, IntPtr hpt);

        // ---- writes ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskWriteD(IntPtr accid, IntPtr hpt, int value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskWriteI(IntPtr accid, IntPtr hpt, int value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskWriteR(IntPtr accid, IntPtr hpt, float value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskWriteA(IntPtr accid, IntPtr hpt, double value);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern int VeskWriteM(IntPtr accid, IntPtr hpt, string text);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskViewWriteD(IntPtr accid, IntPtr hpt, int value, int viewId);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskViewWriteI(IntPtr accid, IntPtr hpt, int value, int viewId);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskViewWriteR(IntPtr accid, IntPtr hpt, float value, int viewId);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskViewWriteA(IntPtr accid, IntPtr hpt, double value, int viewId);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern int VeskViewWriteM(IntPtr accid, IntPtr hpt, string text, int viewId);

        // ---- alarm-buffer entries and remote acknowledgements ----
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskAlmBufAddEntry(IntPtr accid, IntPtr hpt, uint entryValue, uint entryExtra);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int VeskViewAlmBufAddEntry(IntPtr accid, IntPtr hpt, int viewId, uint entryValue,
                                                        uint entryExtra);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern int VeskAckRemote(IntPtr accid, IntPtr hpt, string text, uint unused);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, ExactSpelling = true, CharSet = CharSet.Ansi)]
        public static extern int VeskViewAckRemote(IntPtr accid, IntPtr hpt, int viewId, string text, uint unused);

        // ---- texts ----

        // The zero-terminated ANSI text at address; null for IntPtr.Zero.
        public static string Text(IntPtr address)
        {
            return address == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(address);
        }

        public static string VersionText()
        {
            return Text(VeskVersion());
        }

        // The point's value as text (at most maxBytes - 1 characters), or the
        // library's fixed text on refusal.
        public static string ReadText(IntPtr accid, IntPtr hpt, int maxBytes = 256)
        {
            if (maxBytes < 1)
                maxBytes = 1;
            IntPtr buffer = Marshal.AllocHGlobal(maxBytes);
            try
            {
                return Text(VeskReadM(accid, hpt, buffer, maxBytes));
            }
            finally
            {
                Marshal.FreeHGlobal(buffer);
            }
        }
    }
}
