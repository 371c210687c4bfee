// Location numbers of the framework's steps, reported by its trap (TRAP in
// output/errorreport.h).
#pragma once

namespace Location {
constexpr int CarrierDrop = 9901, AnsiProbe = 9903, Pause = 9904, EndCall = 9905, GetInput = 9906,
              StartupEarly = 9907, TimeCheck = 9908, TimeLeft = 9909, Redraw = 9955,
              ShowFileName = 9914, ShowFileScanOpen = 9916, ShowFileScan = 9917,
              ShowFileShow = 9918, MorePrompt = 9919;
constexpr int ConfigFile = 10, ReaderPcboardSys = 11, ReaderUsersSys = 12, ReaderDoorSys = 13,
              ReaderCallInfo = 14, ReaderChainTxt = 15, ReaderDorinfo = 16, ReaderSfDoors = 17,
              ReaderUserInfo = 18, ReaderGtUserTriBbs = 19, AfterReader = 21;
}  // namespace Location
