// One reader per drop-file format.  Each reads the file named by Caller.DropFilePath,
// fills the caller record, sets DropFileKind and returns; failures end the program.
#pragma once

void ReadPcboardSys();
void ReadUsersSys();
void ReadPcboardDat();
void ReadUserFileRecord();
void ReadDoorSys();
void ReadUserInfoDat();
void ReadCallInfoBbs();
void ReadChainTxt();
void ReadDorinfoDef();
void ReadSfDoorsDat();
void ReadGtUserBbs();
void ReadTriBbsSys();
