/*
 * Defines the frame's command table as one static vector and the lookups over it. FindCommand
 * scans the table for an id, IsEnabled turns a rule and the two flags into a bool, and
 * IsCommandEnabled joins the two, treating an id not in the table as enabled. The text helpers
 * read an entry's UTF-8 strings, splitting text at "\t" into menu text and accelerator and prompt
 * at "\n" into status-bar prompt and tooltip.
 */
#include "ui/commands.h"

namespace {
using R = EnableRule;
}

const std::vector<CommandInfo>& CommandTable() {
    // A function-local static, built on the first call; the returned reference and every pointer
    // FindCommand hands out into it stay valid for the rest of the program.
    static const std::vector<CommandInfo> table = {
        {ID_CONNECT, "连接下位机", "连接下位机\n连接", R::NotConnected},
        {ID_DISCONNECT, "断开下位机", "断开下位机\n断开", R::Connected},
        {ID_FILE_NEW, "新建工程(&N)\tCtrl+N", nullptr, R::Connected},
        {ID_FILE_OPEN, "打开(&O)...\tCtrl+O", nullptr, R::Connected},
        {ID_FILE_SAVE, "保存(&S)\tCtrl+S", nullptr, R::Connected},
        {ID_FILE_SAVE_AS, "另存为(&A)...", nullptr, R::Connected},
        {ID_OPEN_WAVE, "打开波形…", "打开导出的VCD波形文件，在逻辑分析仪中查看\n打开波形",
         R::Always},
        {ID_EXPORT_SNAPSHOT, "导出快照…", "把下位机的当前状态写成快照文本文件\n导出快照",
         R::Connected},
        {ID_COMPARE_SNAPSHOT, "与下位机比较…", "比较快照文件与下位机，列出差异\n与下位机比较",
         R::Connected},
        {ID_SNAPSHOT_BESIDE, "保存工程时写入快照",
         "保存工程时在工程文件旁写入下位机快照 (name.snapshot.txt)\n保存时写入快照", R::Always},
        {ID_FILE_MRU_FIRST + 0, "最近的文件", nullptr, R::Always},
        {ID_FILE_MRU_FIRST + 1, "最近的文件", nullptr, R::Always},
        {ID_FILE_MRU_FIRST + 2, "最近的文件", nullptr, R::Always},
        {ID_FILE_MRU_FIRST + 3, "最近的文件", nullptr, R::Always},
        {ID_APP_EXIT, "退出(&X)", nullptr, R::Always},
        // The frame gives both a rule of their own: connected, with a step to take.
        {ID_EDIT_UNDO, "撤销(&U)\tCtrl+Z", "在下位机上撤销上一步编辑\n撤销", R::Connected},
        {ID_EDIT_REDO, "重做(&R)\tCtrl+Y", "在下位机上重做撤销的编辑\n重做", R::Connected},
        {ID_SAVE_FLASH, "保存配置到flash", nullptr, R::Connected},
        {ID_GLOBAL_SET, "启动参数设置", nullptr, R::Connected},
        {ID_RESTART, "重新启动", nullptr, R::Connected},
        {ID_RUN, "运行工程", "启动交换网和工作循环\n启动", R::ConnectedStopped},
        {ID_STOP, "停止工程", "停止交换网和工作循环\n停止", R::ConnectedRunning},
        {ID_EVENT_MONITOR, "事件监控设置", "监控指定属性变化情况\n事件通知", R::Connected},
        {ID_FIRMWARE, "固件操作", nullptr, R::Connected},
        {ID_BOOT, "boot操作", nullptr, R::NotConnected},
        {ID_VIEW_STATUS_BAR, "状态栏(&S)", nullptr, R::Always},
        {ID_CUSTOMIZE, "自定义...", nullptr, R::Always},
        {ID_LOOK_WIN2000, "Windows 2000(&2)", nullptr, R::Always},
        {ID_LOOK_OFFXP, "Office XP(&X)", nullptr, R::Always},
        {ID_LOOK_WINXP, "Windows XP(&W)", nullptr, R::Always},
        {ID_LOOK_OFF2003, "Office 2003(&3)", nullptr, R::Always},
        {ID_LOOK_VS2005, "Visual Studio.NET 2005(&5)", nullptr, R::Always},
        {ID_LOOK_OFF2007_BLUE, "蓝色样式(&B)", nullptr, R::Always},
        {ID_LOOK_OFF2007_BLACK, "黑色样式(&L)", nullptr, R::Always},
        {ID_LOOK_OFF2007_SILVER, "银色样式(&S)", nullptr, R::Always},
        {ID_LOOK_OFF2007_AQUA, "水绿色样式(&A)", nullptr, R::Always},
        {ID_APP_ABOUT, "关于 Korvessa(&A)...", nullptr, R::Always},
        {ID_HELP_DOC, "KVS帮助文档", nullptr, R::Always},
        {ID_TEST, "test", nullptr, R::Connected},
    };
    return table;
}

// Linear scan in table order, so if an id were listed twice the first entry would win.
const CommandInfo* FindCommand(int id) {
    for (const CommandInfo& info : CommandTable())
        if (info.id == id) return &info;
    return nullptr;
}

// Worked case: ConnectedStopped with connected true and running true gives true && false, so Run
// is disabled while the project runs.
bool IsEnabled(EnableRule rule, bool connected, bool running) {
    switch (rule) {
        case R::Always:
            return true;
        case R::Connected:
            return connected;
        case R::NotConnected:
            return !connected;
        case R::ConnectedStopped:
            return connected && !running;
        case R::ConnectedRunning:
            return connected && running;
    }
    // Reached only for a value outside the five enumerators; such a rule counts as enabled, like
    // an unknown id.
    return true;
}

bool IsCommandEnabled(int id, bool connected, bool running) {
    const CommandInfo* info = FindCommand(id);
    // No entry means enabled, so commands missing from the table are never greyed out by this
    // check.
    return info ? IsEnabled(info->rule, connected, running) : true;
}

QString MenuText(const CommandInfo& info) {
    // Section 0 is everything before the first tab: "保存(&S)\tCtrl+S" gives "保存(&S)", and a text
    // without a tab comes back whole.
    return QString::fromUtf8(info.text).section(QLatin1Char('\t'), 0, 0);
}

QString AcceleratorText(const CommandInfo& info) {
    // Section 1 is the part after the first tab, "Ctrl+S" in that example, and an empty string
    // when the text has no tab.
    return QString::fromUtf8(info.text).section(QLatin1Char('\t'), 1, 1);
}

QString PromptText(const CommandInfo& info) {
    // A null prompt yields an empty string; otherwise the part before the first newline is the
    // status-bar prompt.
    return info.prompt ? QString::fromUtf8(info.prompt).section(QLatin1Char('\n'), 0, 0)
                       : QString();
}

QString TooltipText(const CommandInfo& info) {
    // The part after the first newline is the tooltip; a prompt without a newline has an empty
    // tooltip.
    return info.prompt ? QString::fromUtf8(info.prompt).section(QLatin1Char('\n'), 1, 1)
                       : QString();
}
