// One reader per drop-file format.  Each reads the file named by Caller.DropFilePath,
// fills the caller record, sets DropFileKind and returns; failures end the program.
#pragma once
#include <string>

void ReadPcboardSys();
void ReadUsersSys();
void ReadPcboardDat();
void ReadUserFileRecord();
void ReadDoorSys();
void ReadUserInfoDat();
// The DOOR.SYS that comes with the USERINFO.DAT at userInfoPath: the one in its directory.
std::string DoorSysBesideUserInfo(const std::string& userInfoPath);
void ReadCallInfoBbs();
void ReadChainTxt();
void ReadDorinfoDef();
void ReadSfDoorsDat();
void ReadGtUserBbs();
void ReadTriBbsSys();
