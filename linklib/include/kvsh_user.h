/*
 * kvsh_user.h - the C API of KVSH_User, the link library of the Korvessa controller.
 *
 * The library speaks the controller's framed request/reply protocol over UDP, a serial port
 * or USB. It offers two families of the same operations:
 *   - KVS_*  work on one global connection of the process (what the Korvessa program uses);
 *   - mKVS_* take an explicit connection handle first, for hosts that drive several controllers.
 *
 * Texts: every text passed in or returned is a NUL-terminated 8-bit string in the GBK code
 * page. Texts passed in are only read, except the serial initialisation text, which
 * KVS_Initial_UART / mKVS_Initial_UART split in place (their separators become NULs).
 *
 * Replies: every pointer a request operation returns points into one of the connection's 32
 * reply slots, taken in turn. The library owns it; the caller never frees it. It stays valid
 * until 16 further requests have been started on the same connection (in fact 32), or until
 * that connection is closed.
 * Callers copy what they keep.
 *
 * Results: functions return a one-byte bool (true = done) or a pointer (NULL = failed).
 * Failures are explained by log lines (KVS_Printf, level 1) sent to the information window.
 * Nothing is thrown across this interface.
 *
 * Threads: requests may be made from several threads at once on the same connection (up to 16
 * in flight; a further request waits, as does one whose turn comes to a reply slot still in
 * use). Replies
 * carry only their command code, so the library keeps one request per code on the link: a
 * request waits while another of the same code is outstanding, and its wait includes that
 * time. With more than 16 requests in flight a reply pointer may be reused before its caller
 * has read it. The receive callback and the library's own log lines run on the thread that
 * reads the connection: its receive thread, or a thread waiting inside a request on that
 * connection (which reads the link itself when it waits alone). KVS_Initial_* / KVS_Clear (and
 * mKVS_Clear on a handle) must not run while another thread is inside a request on the
 * connection they replace or destroy.
 *
 * Lost replies: each connection keeps a round-trip estimate (smoothed round trip and its
 * variation) and sends a request that is safe to repeat again when its reply is later than the
 * retransmission time (the estimate, never below a floor of the way: 5 ms for UDP and USB,
 * 20 ms plus the bytes' time at the line's speed for serial), at doubling intervals (at most
 * 1 s, and a quarter of the wait), all within the request's wait. A reply may then come once
 * per send: the first answers the request, later copies are dropped, and the next request of
 * the same code waits until they have come or a guard time of one retransmission time has
 * passed. Requests not safe to repeat are sent once, as ever; a caller that can check whether
 * such a request took effect (a create: read the type's instance list) checks before it tries
 * again. KVS_GetLinkStats shows the numbers.
 *
 * Repeated requests (sent again when their reply is late) and why:
 *   cmd  operation                              repeated
 *   1-6  tree, attribute records, values, link  yes: reads change nothing
 *   12   KVS_GetComponentSlotInfo               yes: a read
 *   14   KVS_UploadConfig                       yes: a read
 *   16   KVS_GetAttrMemData                     yes: a read
 *   18   KVS_GetBatchAttrVal                    yes: a read
 *   30   KVS_Key                                yes: the same key again
 *   7    KVS_SetAttributeVal                    yes, unless the value is "true": writing a
 *                                               value sets a state, but "true" carries out a
 *                                               command attribute or starts something (the
 *                                               restart, the flash erase and write, the
 *                                               sampler's start, the work loop); only the
 *                                               component manager's "Flash执行读取", which reads
 *                                               the addressed page again, is repeated
 *   19   KVS_SetBatchAttrVal                    as 7, entry by entry
 *   8    KVS_SetAttributeLink                   yes: the link's source replaces the old one
 *   8    KVS_ModifyStrList                      no: its effect is the controller's
 *   17   KVS_SetAttrMemData                     yes: the same bytes again
 *   13   KVS_ConfigFile_Operate                 operations 4 and 5 (read and write the startup
 *                                               parameters) yes; 1 (save to flash) and 3
 *                                               (clear the configuration) no
 *   10   KVS_AddNewComponent                    no: it would create a second component
 *   11   KVS_DelComponent                       no: a second delete is refused
 *   15   KVS_DownloadConfig                     no: it replaces the configuration, and a late
 *                                               copy would undo what came after it
 *   51-54 KVS_InBoot                            no: each switches the controller's mode
 *   Writes without wait are sent once; their reply is dropped when it comes.
 *
 * Binary interface: every function uses the C calling convention (cdecl; on 64-bit Windows the
 * platform's only one). The records below are packed (no padding) with little-endian
 * integers, bool is one byte, int is 32 bits. On Windows the library is KVSH_User.dll with
 * the import library libKVSH_User.dll.a and the export list KVSH_User.def (for other
 * toolchains' import libraries); on Linux it is libKVSH_User.so.1.
 */
#ifndef KVSH_USER_H
#define KVSH_USER_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(KVSH_USER_BUILD)
#define KVS_API __declspec(dllexport)
#else
#define KVS_API /* resolved through the import library */
#endif
#elif defined(__GNUC__)
#define KVS_API __attribute__((visibility("default")))
#else
#define KVS_API
#endif

#if defined(__GNUC__)
#define KVS_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define KVS_PRINTF_LIKE(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Records that cross the interface
 * ------------------------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* The 12-byte head of every protocol message (integers little-endian). */
typedef struct T_MSG_HEAD {
    int32_t length;      /* whole message size in bytes, head included (>= 12) */
    uint8_t reserved[2]; /* sent as zero, never read */
    uint8_t cmd;         /* command code in bits 0-6; bit 7 set marks a reply */
    uint8_t count;       /* request: marker per command; reply: number of records */
    union {
        int32_t value;    /* a request's i32 parameter */
        uint8_t bytes[4]; /* reply: bytes[0] is the status, bytes[1..3] results of command 13 */
    } param;
} T_MSG_HEAD;

/* The controller's 40-byte startup parameters (integers little-endian). */
typedef struct T_GLOAT_SET {
    uint8_t deviceIp[4];       /* "设备IP：", first number first */
    uint32_t clientPort;       /* "客户端端口号：" */
    uint32_t serverPort;       /* "服务端端口号：" */
    uint32_t modbusPort;       /* "ModBus端口号：" */
    uint8_t remoteServerIp[4]; /* "远端服务器IP:" */
    uint32_t serverListenPort; /* "服务器监听端口号：" */
    uint8_t subnetMask[4];     /* "子网掩码：" */
    uint8_t gateway[4];        /* "默认网关：" */
    char key[8];               /* "秘钥：", 8 characters without terminator */
} T_GLOAT_SET;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(T_MSG_HEAD) == 12, "T_MSG_HEAD is 12 bytes");
static_assert(offsetof(T_MSG_HEAD, cmd) == 6 && offsetof(T_MSG_HEAD, count) == 7 &&
                  offsetof(T_MSG_HEAD, param) == 8,
              "T_MSG_HEAD layout");
static_assert(sizeof(T_GLOAT_SET) == 40, "T_GLOAT_SET is 40 bytes");
static_assert(offsetof(T_GLOAT_SET, clientPort) == 4 &&
                  offsetof(T_GLOAT_SET, remoteServerIp) == 16 &&
                  offsetof(T_GLOAT_SET, serverListenPort) == 20 &&
                  offsetof(T_GLOAT_SET, subnetMask) == 24 && offsetof(T_GLOAT_SET, gateway) == 28 &&
                  offsetof(T_GLOAT_SET, key) == 32,
              "T_GLOAT_SET layout");
#else
_Static_assert(sizeof(T_MSG_HEAD) == 12, "T_MSG_HEAD is 12 bytes");
_Static_assert(offsetof(T_MSG_HEAD, cmd) == 6 && offsetof(T_MSG_HEAD, param) == 8,
               "T_MSG_HEAD layout");
_Static_assert(sizeof(T_GLOAT_SET) == 40, "T_GLOAT_SET is 40 bytes");
_Static_assert(offsetof(T_GLOAT_SET, serverListenPort) == 20 && offsetof(T_GLOAT_SET, key) == 32,
               "T_GLOAT_SET layout");
#endif

/* Status byte of a reply: 0 = done (1 = accepted for the key command). */
#define KVS_STATUS(head) ((head)->param.bytes[0])

/* Opaque connection handle of the mKVS_* family. */
typedef struct KVS_CONNECTION* KVS_HANDLE;

/*
 * Receive callback: called on the thread that reads the connection (its receive thread, or a
 * thread waiting inside a request on it; see "Threads") for every unsolicited message (bit 7
 * of cmd clear) with the whole message, its length and the user pointer given at
 * registration. The message is valid only during the call. Keep the callback short, and make
 * no request on the same connection from it.
 */
typedef void (*KVS_RECV_CALLBACK)(const unsigned char* msg, int length, void* user);

/* ---------------------------------------------------------------------------------------------
 * Log and information window
 * ------------------------------------------------------------------------------------------- */

/* Message posted to the information window for each log line: the platform's first user
 * message plus 100. wParam = level, lParam = address of a KVS_LOG_ENTRY in the log ring. */
#define KVS_WM_INFO_MESSAGE 0x0464

/* Log levels used by the library: 1 errors and notices, 2 normal, 3 debug. */
#define KVS_LEVEL_ERROR 1
#define KVS_LEVEL_NORMAL 2
#define KVS_LEVEL_DEBUG 3

/* One of the 32 ring entries: "HH:MM:SS" then the message (both GBK, NUL-terminated). The
 * entry is overwritten 32 messages later, so the receiver copies it when it handles the post. */
typedef struct KVS_LOG_ENTRY {
    char time[16];
    char text[256];
} KVS_LOG_ENTRY;

/* An information window is whatever the host says it is: an opaque handle. */
typedef void* KVS_HWND;

/*
 * Host-supplied post function, called from any thread (including receive threads) for each
 * log line while a window is registered. It must not block; typically it queues an event for
 * the window's thread. Without a post function, registered windows receive nothing.
 */
typedef void (*KVS_POST_FUNC)(KVS_HWND wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam);

/* Sets the post function used for the information window (NULL: none). Thread-safe. */
KVS_API void KVS_RegistInfoPostFunc(KVS_POST_FUNC post);

/* Makes wnd the receiver of log messages. Stays registered across connections. Thread-safe. */
KVS_API void KVS_RegistInfoWnd(KVS_HWND wnd);

/* No window receives log messages any more. Thread-safe. */
KVS_API void KVS_UnregistInfoWnd(void);

/*
 * Logs one message at the given level: formats it (GBK; cut at 255 characters) into the next
 * ring entry with the time of day and posts KVS_WM_INFO_MESSAGE to the registered window.
 * Does nothing when fmt is NULL. Callable from any thread.
 */
KVS_API void KVS_Printf(unsigned int level, const char* fmt, ...) KVS_PRINTF_LIKE(2, 3);

/* KVS_Printf with a va_list. */
KVS_API void KVS_VPrintf(unsigned int level, const char* fmt, va_list args);

/* ---------------------------------------------------------------------------------------------
 * Key byte
 * ------------------------------------------------------------------------------------------- */

/*
 * Sets the process-wide key byte that salts the checksum of every serial and UDP frame sent,
 * on every connection of both families: the sum modulo 256 of (character - '0') over the key
 * text (normally 8 digits). NULL or "" gives 0. Call it before opening a connection.
 */
KVS_API void KVSGetKey(const char* key);
/* The same as KVSGetKey: the key byte is process-wide. */
KVS_API void mKVSGetKey(const char* key);

/* ---------------------------------------------------------------------------------------------
 * Connections, global family
 * ------------------------------------------------------------------------------------------- */

/*
 * Opens a serial connection and makes it the global one. init is "PORT" or
 * "PORT:baud-data-stop-parity" (parity "奇校验" odd, "偶校验" even, anything else none; stop
 * "2" two stop bits). PORT is a device path ("/dev/ttyUSB0") or "COMn". The text is split in
 * place. Any earlier global connection is closed first. Returns true when the port is open;
 * on failure no global connection is left.
 */
KVS_API bool KVS_Initial_UART(char* init);

/* Opens the USB controller at the given index (see KVS_GetUSBDevIndexs) as the global
 * connection; otherwise as KVS_Initial_UART. */
KVS_API bool KVS_Initial_USB(int index);

/* Opens a UDP connection from local port 30000 to the controller a.b.c.d, port 30001, as the
 * global connection; otherwise as KVS_Initial_UART. All UDP connections of the process (both
 * families) share the one socket of port 30000, which no other program can bind meanwhile;
 * each receives the datagrams of its own controller. A second connection to a controller that
 * already has one fails (its replies could not be told apart), as do the addresses 0.x.x.x and
 * 224.0.0.0 and above. */
KVS_API bool KVS_Initial_UDP(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

/* Registers the receive callback of the global connection (user pointer NULL), replacing the
 * previous one. Does nothing without a global connection; a new connection starts without. */
KVS_API void KVS_RegistRecvCallBack(KVS_RECV_CALLBACK callback);

/* Closes the global connection, if any, stopping its receive thread. */
KVS_API void KVS_Clear(void);

/*
 * Lists the USB controllers (vendor 0x04B4, product 0x1008): stores into indexes[] the device
 * indexes to pass to KVS_Initial_USB, in ascending order, at most max of them. Returns how
 * many were stored (0 when max < 1 or none is attached).
 */
KVS_API int KVS_GetUSBDevIndexs(int* indexes, int max);

/* ---------------------------------------------------------------------------------------------
 * Requests, global family. Without a global connection each returns false/NULL at once.
 * Every returned pointer is owned by the library (see "Replies" above).
 * ------------------------------------------------------------------------------------------- */

/* Command 30: presents the access key (sent without its NUL). True if the controller accepted
 * it (status 1). */
KVS_API bool KVS_Key(const char* key);

/* Command 1: the component tree. Returns the reply whatever its status; records from offset 12
 * (walk them with kvsh_records.h, which stops at the last whole record). NULL when no reply
 * came or its head is malformed; a record list that stops short of its count is logged. */
KVS_API const T_MSG_HEAD* KVS_GetComponentTree(void);

/* Command 2: the attribute records of a component; as KVS_GetComponentTree. */
KVS_API const T_MSG_HEAD* KVS_GetComponentAttrInfo(const char* component);

/* Command 3: one attribute's record; as KVS_GetComponentTree, except that a reply with status
 * 0 must hold one whole record with its name (callers read its type at reply offset 17, its
 * role at 19 and its name at 20); otherwise NULL with a log line. */
KVS_API const T_MSG_HEAD* KVS_GetAttrInfo(const char* component, const char* attribute);

/* Command 12: the slot records of a component; as KVS_GetComponentTree. */
KVS_API const T_MSG_HEAD* KVS_GetComponentSlotInfo(const char* component);

/* Command 4: an attribute's value text, or NULL (no reply, failing status, malformed reply). */
KVS_API const char* KVS_GetAttrVal(const char* component, const char* attribute);

/* Command 5: an attribute's real-value text; as KVS_GetAttrVal. */
KVS_API const char* KVS_GetAttrRealVal(const char* component, const char* attribute);

/* Command 6: the full name of the send slot linked to a receive slot ("" when unlinked);
 * as KVS_GetAttrVal. */
KVS_API const char* KVS_GetAttributeLink(const char* component, const char* attribute);

/* Command 10: creates an instance of a type. second may be NULL (sent as ""). Returns the new
 * component's full name, or NULL. */
KVS_API const char* KVS_AddNewComponent(const char* type, const char* second);

/* Command 18: the values of count attributes named in names ("comp.attr;comp.attr;"), as a
 * value list ("v1;v2;"), or NULL. */
KVS_API const char* KVS_GetBatchAttrVal(const char* names, int count);

/* Command 16: an attribute's raw bytes. On success sets *length to their number and returns
 * them; otherwise returns NULL and leaves *length untouched. */
KVS_API const unsigned char* KVS_GetAttrMemData(const char* component, const char* attribute,
                                                int* length);

/* Command 14: the whole configuration text (waits up to 100 s), or NULL. */
KVS_API const char* KVS_UploadConfig(void);

/* Command 7: writes an attribute. With wait: true if the controller answered with status 0;
 * without wait: true once sent. */
KVS_API bool KVS_SetAttributeVal(const char* component, const char* attribute, const char* value,
                                 bool wait);

/* Command 19: writes count attributes (names as for KVS_GetBatchAttrVal, values "v1;v2;");
 * as KVS_SetAttributeVal. */
KVS_API bool KVS_SetBatchAttrVal(const char* names, const char* values, int count, bool wait);

/* Command 8: links a receive slot to the send slot named by source ("comp:slot"); an empty
 * source removes the link. True on status 0. */
KVS_API bool KVS_SetAttributeLink(const char* component, const char* attribute, const char* source);

/* Command 8 with the low bytes of first and second in request bytes 8 and 9. True on status 0. */
KVS_API bool KVS_ModifyStrList(const char* component, const char* attribute, int first,
                               const char* text, int second);

/* Command 17: writes an attribute's raw bytes. Refused (false, nothing sent) when the message
 * would not fit the frame. True on status 0. */
KVS_API bool KVS_SetAttrMemData(const char* component, const char* attribute,
                                const unsigned char* data, int count);

/* Command 11: deletes a component. True on status 0. */
KVS_API bool KVS_DelComponent(const char* component);

/* Command 15: replaces the running configuration with text (at most 65522 bytes; longer is
 * refused without sending). Waits length x 10 ms. True on status 0. */
KVS_API bool KVS_DownloadConfig(const char* text);

/*
 * Command 13, the configuration operations: 1 save the running configuration into the flash
 * slot *slot (0-5); 3 clear the running configuration; 4 read the startup parameters; 5 write
 * them. Each non-NULL byte pointer fills request bytes 9 (slot), 10 (device) and 11 (serial
 * settings) and receives the reply's bytes; a non-NULL record is sent (message of 52 bytes) and
 * receives the reply's record. The copies happen whatever the status. True on status 0.
 */
KVS_API bool KVS_ConfigFile_Operate(uint8_t operation, uint8_t* slot, uint8_t* device,
                                    uint8_t* serial, T_GLOAT_SET* record);

/* Commands 51-54: mode 0 enter the boot loader (51), 1 leave it (52), 2 factory mode (53),
 * 3 normal mode (54); other modes send 51. Waits 500 ms; true if any reply came. */
KVS_API bool KVS_InBoot(int mode);

/* ---------------------------------------------------------------------------------------------
 * Handle family: the same operations on an explicit connection. mKVS_Initial_* return a new
 * handle (NULL on failure) and never touch the global connection; the handle is owned by the
 * caller and released with mKVS_Clear. A NULL handle makes every operation fail at once.
 * ------------------------------------------------------------------------------------------- */

KVS_API KVS_HANDLE mKVS_Initial_UART(char* init);
KVS_API KVS_HANDLE mKVS_Initial_USB(int index);
/* Connections to many controllers at once: see KVS_Initial_UDP for the shared UDP port. The
 * receive callbacks of all UDP connections run on that port's one receive thread, so a slow
 * callback delays the replies of the other UDP connections too. */
KVS_API KVS_HANDLE mKVS_Initial_UDP(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
/* Stores callback and user pointer, replacing the previous pair. */
KVS_API void mKVS_RegistRecvCallBack(KVS_HANDLE h, KVS_RECV_CALLBACK callback, void* user);
/* Closes the connection and frees the handle; NULL is ignored. */
KVS_API void mKVS_Clear(KVS_HANDLE h);

KVS_API bool mKVS_Key(KVS_HANDLE h, const char* key);
KVS_API const T_MSG_HEAD* mKVS_GetComponentTree(KVS_HANDLE h);
KVS_API const T_MSG_HEAD* mKVS_GetComponentAttrInfo(KVS_HANDLE h, const char* component);
KVS_API const T_MSG_HEAD* mKVS_GetAttrInfo(KVS_HANDLE h, const char* component,
                                           const char* attribute);
KVS_API const T_MSG_HEAD* mKVS_GetComponentSlotInfo(KVS_HANDLE h, const char* component);
KVS_API const char* mKVS_GetAttrVal(KVS_HANDLE h, const char* component, const char* attribute);
KVS_API const char* mKVS_GetAttrRealVal(KVS_HANDLE h, const char* component, const char* attribute);
KVS_API const char* mKVS_GetAttributeLink(KVS_HANDLE h, const char* component,
                                          const char* attribute);
KVS_API const char* mKVS_AddNewComponent(KVS_HANDLE h, const char* type, const char* second);
KVS_API const char* mKVS_GetBatchAttrVal(KVS_HANDLE h, const char* names, int count);
KVS_API const unsigned char* mKVS_GetAttrMemData(KVS_HANDLE h, const char* component,
                                                 const char* attribute, int* length);
KVS_API const char* mKVS_UploadConfig(KVS_HANDLE h);
KVS_API bool mKVS_SetAttributeVal(KVS_HANDLE h, const char* component, const char* attribute,
                                  const char* value, bool wait);
KVS_API bool mKVS_SetBatchAttrVal(KVS_HANDLE h, const char* names, const char* values, int count,
                                  bool wait);
KVS_API bool mKVS_SetAttributeLink(KVS_HANDLE h, const char* component, const char* attribute,
                                   const char* source);
KVS_API bool mKVS_ModifyStrList(KVS_HANDLE h, const char* component, const char* attribute,
                                int first, const char* text, int second);
KVS_API bool mKVS_SetAttrMemData(KVS_HANDLE h, const char* component, const char* attribute,
                                 const unsigned char* data, int count);
KVS_API bool mKVS_DelComponent(KVS_HANDLE h, const char* component);
KVS_API bool mKVS_DownloadConfig(KVS_HANDLE h, const char* text);
KVS_API bool mKVS_ConfigFile_Operate(KVS_HANDLE h, uint8_t operation, uint8_t* slot,
                                     uint8_t* device, uint8_t* serial, T_GLOAT_SET* record);
KVS_API bool mKVS_InBoot(KVS_HANDLE h, int mode);

/* ---------------------------------------------------------------------------------------------
 * Request outcomes and waits (both families)
 *
 * The functions above answer true/false or a pointer/NULL; these tell a caller why a request
 * failed, so that a multi-request operation can stop at the first request that got no answer
 * instead of waiting out every remaining one.
 * ------------------------------------------------------------------------------------------- */

/* How the last request ended. */
typedef enum KVS_RESULT {
    KVS_RESULT_DONE = 0,      /* the device answered and the reply was used (status 0, or the
                                 status the operation accepts, such as 1 for the key) */
    KVS_RESULT_REFUSED = 1,   /* the device answered with a failing status (see *status) */
    KVS_RESULT_NO_ANSWER = 2, /* nothing answered within the request wait */
    KVS_RESULT_MALFORMED = 3, /* a reply came but was too short, unterminated or inconsistent */
    KVS_RESULT_NOT_SENT = 4   /* nothing was sent: no connection, input too long, send failed */
} KVS_RESULT;

/*
 * The outcome of the last request operation that the calling thread made on the global
 * connection (KVS_RESULT_NOT_SENT when it made none since the connection was opened). When
 * status is not NULL it receives the reply's status byte for DONE and REFUSED, otherwise 0.
 * Only request operations change it (not the log, the name helpers or KVS_GetUSBDevIndexs).
 * Thread-safe: each thread sees its own last outcome.
 */
KVS_API int KVS_GetLastResult(int* status);
/* The same for a handle; a NULL handle gives KVS_RESULT_NOT_SENT. */
KVS_API int mKVS_GetLastResult(KVS_HANDLE h, int* status);

/*
 * The wait of an ordinary request on the global connection, in milliseconds (default 10000;
 * values below 1 restore the default). It applies to the connection open now; a connection
 * opened later starts with the default. The specified waits of the boot commands (500 ms),
 * uploads (100 s) and downloads (10 ms per byte) are not changed by it.
 */
KVS_API void KVS_SetRequestWait(int ms);
/* The global connection's current wait in ms; 10000 without a global connection. */
KVS_API int KVS_GetRequestWait(void);
KVS_API void mKVS_SetRequestWait(KVS_HANDLE h, int ms);
KVS_API int mKVS_GetRequestWait(KVS_HANDLE h);

/* ---------------------------------------------------------------------------------------------
 * Link numbers (both families)
 * ------------------------------------------------------------------------------------------- */

/* A connection's numbers since it was opened. Set size to sizeof(KVS_LINK_STATS) before the
 * call; the library fills at most size bytes (fields may be added at the end) and sets size to
 * the bytes it filled. */
typedef struct KVS_LINK_STATS {
    uint32_t size;            /* in: the caller's record size; out: the bytes filled */
    uint32_t reserved;        /* 0 */
    uint64_t requests;        /* requests sent (each counted once) */
    uint64_t retransmissions; /* further sends of requests whose reply was late */
    uint64_t no_answer;       /* requests that ended without an answer within their wait */
    uint64_t strays;          /* replies no request took: copies after a repeated send,
                                 replies after a request gave up, duplicates from the link */
    uint32_t srtt_us;         /* smoothed round trip in microseconds (0 before the first) */
    uint32_t rttvar_us;       /* its mean variation */
    uint32_t rto_us;          /* the retransmission time the next request starts with */
} KVS_LINK_STATS;

/*
 * Fills *stats with the global connection's numbers. False (and *stats untouched) without a
 * global connection, with stats NULL or stats->size below 4. Thread-safe; takes no time on
 * the link.
 */
KVS_API bool KVS_GetLinkStats(KVS_LINK_STATS* stats);
/* The same for a handle; a NULL handle gives false. */
KVS_API bool mKVS_GetLinkStats(KVS_HANDLE h, KVS_LINK_STATS* stats);

/* ---------------------------------------------------------------------------------------------
 * Captures, traffic observation and operation tags (both families)
 *
 * A capture writes every frame of a connection, both ways, into a pcapng file: the frames as
 * the transport sent or received them (serial and UDP frames, USB frames), each behind a small
 * pseudo-header that names the way, the direction, the connection, the request number and the
 * frame's state, under one link type (147, DLT_USER0). Frames the library rejected are written
 * too, marked with their KVS_FRAME_STATE. Timestamps are in microseconds; requests tagged with
 * an operation (KVS_BeginOperation) carry its name (UTF-8) as the packet comment. The format
 * is described in docs/capture.md; `kvsh decode` prints such a file and the Wireshark plugin
 * shipped with the library dissects it.
 *
 * Writing never holds up a request: frames are copied into a bounded queue that a writer
 * thread of the capture empties. Frames that find the queue full are counted, and the count
 * is written in their place (a packet of state KVS_FRAME_LOST). A file that cannot be opened
 * is reported once through the log and nothing else changes; a write that fails (a full disk)
 * stops the capture with one log line, and requests go on.
 *
 * With the environment variable KVSH_CAPTURE set to a file name, the library captures every
 * connection of the process (both families, from the first connection opened) into that file,
 * created anew, without any call.
 * ------------------------------------------------------------------------------------------- */

/* The state of a captured frame (pseudo-header byte 4) and of a rejected traffic event. */
typedef enum KVS_FRAME_STATE {
    KVS_FRAME_OK = 0,           /* a whole, valid frame */
    KVS_FRAME_BAD_LEAD = 1,     /* serial/UDP: not the lead AA 55; the bytes were discarded */
    KVS_FRAME_BAD_CHECKSUM = 2, /* serial/UDP: the checksum does not match the message */
    KVS_FRAME_TOO_LONG = 3,     /* the length announced can never fit the receive buffer */
    KVS_FRAME_OVERFLOW = 4,     /* UDP: datagrams beyond the reassembly buffer were dropped */
    KVS_FRAME_BAD_USB = 5,      /* USB: bad magic, word count or word sum (dropped) */
    KVS_FRAME_UNMATCHED = 6,    /* a reply that no waiting request expected */
    KVS_FRAME_MALFORMED = 7,    /* a message shorter than its head, or than its length says */
    KVS_FRAME_STRAY = 8,        /* a reply dropped as a stray copy of one already answered */
    KVS_FRAME_SEND_FAILED = 9,  /* the transport could not send the frame before this packet */
    KVS_FRAME_LOST = 10         /* no frame: the number of frames the queue had no room for */
} KVS_FRAME_STATE;

/*
 * Starts capturing the global connection into the pcapng file at path (a file name of the
 * platform, created or replaced), stopping a capture the connection had. Returns true when the
 * file is open. False without a global connection or when the file cannot be opened (logged
 * once); the connection works as before either way. The capture ends with KVS_StopCapture or
 * when the connection is closed or replaced. Call it from the thread that owns the connection,
 * not from a receive callback.
 */
KVS_API bool KVS_StartCapture(const char* path);
/* Stops the global connection's capture, writes what is queued and closes the file. */
KVS_API void KVS_StopCapture(void);
/* The same on a handle; a NULL handle fails (false) or is ignored. */
KVS_API bool mKVS_StartCapture(KVS_HANDLE h, const char* path);
KVS_API void mKVS_StopCapture(KVS_HANDLE h);

/*
 * Operation tags: the name of the user operation ("连接", "加载图表", "移动 计数器-1") that the
 * calling thread's next requests serve, on every connection. Traffic events and captured
 * requests (and their replies) carry it. Tags nest: KVS_BeginOperation pushes a name (GBK;
 * cut at 63 bytes on a character boundary; NULL counts as ""), KVS_EndOperation pops it, and
 * a request carries the innermost name. Up to 8 levels are kept; deeper ones are counted and
 * popped without changing the tag. Each thread has its own tags. Thread-safe.
 */
KVS_API void KVS_BeginOperation(const char* name);
KVS_API void KVS_EndOperation(void);

/* What a traffic event reports. */
typedef enum KVS_TRAFFIC_KIND {
    KVS_TRAFFIC_PAIR = 0,        /* a request and how it ended, with its reply if one came */
    KVS_TRAFFIC_UNSOLICITED = 1, /* a message the device sent without being asked */
    KVS_TRAFFIC_REJECTED = 2,    /* received bytes the library rejected (state tells why) */
    KVS_TRAFFIC_LOST = 3         /* events that found the observer's queue full (see lost) */
} KVS_TRAFFIC_KIND;

/*
 * One traffic event. Pointers point into the library's memory and are valid only during the
 * callback; the observer copies what it keeps. Texts are GBK and never NULL ("" when absent);
 * frame pointers are NULL when their length is 0.
 */
typedef struct KVS_TRAFFIC_EVENT {
    int kind;              /* KVS_TRAFFIC_KIND */
    int connection;        /* the connection's number in this process, from 1 */
    int way;               /* KVS_WAY_SERIAL, KVS_WAY_USB or KVS_WAY_UDP (kvsh_vocab.h) */
    int cmd;               /* command code 0-127; -1 when the bytes hold no message head */
    unsigned int request;  /* pairs: the request's number on its connection, from 1 */
    int result;            /* pairs: KVS_RESULT; DONE or REFUSED by the reply's status (1 for
                              the key command, any for the boot commands), DONE without wait */
    int status;            /* the reply's status byte; -1 without a reply */
    int state;             /* KVS_FRAME_STATE of rejected bytes; KVS_FRAME_OK otherwise */
    unsigned int lost;     /* KVS_TRAFFIC_LOST: how many events were lost */
    int64_t time_us;       /* microseconds since 1970-01-01 UTC: a pair's request was handed to
                              the transport, other events' bytes arrived */
    int64_t round_trip_us; /* pairs: from the request's start to its reply, time-out or failure */
    const char* operation; /* the operation tag of the thread that made the request */
    const char* object;    /* pairs: the names the request carries ("计数器-1.计数值", the
                              component alone, or a batch's name list), cut at 127 bytes */
    const char* reason;    /* rejected: the library's log line about it */
    int request_length;    /* pairs: the request message's size (head included) */
    int reply_length;      /* the reply's, unsolicited message's or rejected bytes' size */
    const unsigned char* request_frame; /* pairs: the request's frame as sent */
    int request_frame_length;
    const unsigned char* reply_frame; /* the reply's frame, the unsolicited message's frame, or
                                         the rejected bytes, as received */
    int reply_frame_length;
} KVS_TRAFFIC_EVENT;

/* Traffic observer: called on a thread of the library, one event at a time, in order. */
typedef void (*KVS_TRAFFIC_CALLBACK)(const KVS_TRAFFIC_EVENT* event, void* user);

/*
 * Makes callback the process's traffic observer (replacing the previous one): from now on it
 * sees every request/reply pair, unsolicited message and rejected frame on every connection of
 * both families. The engine only copies each event into a bounded queue that the observer's
 * own thread empties, so a slow callback never holds up a request; events that find the queue
 * full are counted and reported as one KVS_TRAFFIC_LOST event. Returns false when callback is
 * NULL, or when called from inside the callback (which then stays registered). The callback
 * may make requests itself; their events reach it later.
 */
KVS_API bool KVS_RegistTrafficObserver(KVS_TRAFFIC_CALLBACK callback, void* user);
/* Ends observation: delivers what is queued, then returns once the callback has returned for
 * the last time. Called from inside the callback it does nothing. */
KVS_API void KVS_UnregistTrafficObserver(void);

/*
 * Writes the frames of count events (as an observer received and copied them) into a new
 * pcapng file at path, in the format of a capture: each pair's request and reply frames, the
 * unsolicited and rejected frames, lost counts. The file is written beside path and renamed
 * into place at the end, so an existing file is replaced only by a complete one. Returns false
 * (and logs why) when the file cannot be written. Any thread.
 */
KVS_API bool KVS_SaveTrafficCapture(const char* path, const KVS_TRAFFIC_EVENT* events, int count);

/* ---------------------------------------------------------------------------------------------
 * Name helpers (pure functions, thread-safe)
 * ------------------------------------------------------------------------------------------- */

/* Copies src into dst without its ' ' characters and terminates it. Returns the number of
 * characters copied, or -1 as soon as that number reaches size (dst is then not terminated). */
KVS_API int KVS_DelStringSpace(char* dst, int size, const char* src);

/* The decimal instance number after the last '-' of a component's full name ("信号发生器-2"
 * gives 2), or -1 when there is no '-'. */
KVS_API int KVS_GetComponentIDFromName(const char* name);

/* Copies name into dst (256 bytes) and cuts it at the last '-', leaving the type name. False
 * when there is no '-' (dst then holds the whole name) or the name does not fit (dst "" ). */
KVS_API bool KVS_GetComponentStrFromName(const char* name, char* dst);

/* Splits "comp:attr" at the last ':' (or, without ':', at the last '.') into component and
 * attribute, each a buffer of at least 128 bytes. False when there is neither separator or
 * the name is longer than 127 characters (both outputs are then ""). */
KVS_API bool KVS_SeparateFullName(const char* full, char* component, char* attribute);

#ifdef __cplusplus
} /* extern "C" */

/* KVS_Printf without a level logs at level 2. */
inline void KVS_Printf(const char* fmt, ...) KVS_PRINTF_LIKE(1, 2);
inline void KVS_Printf(const char* fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    KVS_VPrintf(KVS_LEVEL_NORMAL, fmt, args);
    va_end(args);
}
#endif

#endif /* KVSH_USER_H */
