/*
 * Keeps one pending critical error: the hook turns a code into its text and raises the flag, and
 * another error before it is shown replaces the text.
 */
#include "mx40c/critical_error.h"

#include <cstdio>

int Handerr_f = 0;
char harderr_buf[64] = "";

const char* const perrcode[16] = {
    "書き込み禁止のディスクです",
    "存在しません",
    "ドライブの準備ができていません",
    "コマンドが違います",
    "デ－タＣＲＣエラ－",
    "構造体の長さが違います",
    "シ－クエラ－",
    "存在しないメディアタイプ",
    "セクタが見つかりません",
    "プリンタの用紙切れです",
    "ディスクに書き込めません",
    "ディスクが読み込めません",
    "ディスク不良",
    "ハ－ドウェアのエラ－です",
    "ハ－ドウェアのエラ－です",
    "ディスクの交換が不正です",
};

int handler(int errval) {
    // The mask keeps the index inside the 16 texts: 13h picks entry 3.
    std::snprintf(harderr_buf, sizeof harderr_buf, "%s\n", perrcode[errval & 0x0F]);
    Handerr_f = 1;
    return 3;
}
