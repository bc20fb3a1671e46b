/* A stand-in for FreeType (libfreetype.so.6) in the 32-bit wine root of
 * scripts/wine32_root.sh, which the root's loader finds first: every
 * function that wine's win32u looks up is there, and FreeType's start
 * fails, so wine goes on without fonts, as the console programs of the
 * tests need, and quietly. With no FreeType at all, every new process
 * prints a warning on its stderr that the tests would read as the
 * program's; with Debian's i386 FreeType unpacked into the root, the
 * prefix's desktop process failed to start and each process started it
 * anew. Nothing but FT_Init_FreeType is ever called: wine gives up there. */
#define STAND_IN(name) int name(void) { return 1; }

STAND_IN(FT_Init_FreeType)
STAND_IN(FT_Done_Face)
STAND_IN(FT_Get_Char_Index)
STAND_IN(FT_Get_First_Char)
STAND_IN(FT_Get_Next_Char)
STAND_IN(FT_Get_Sfnt_Name)
STAND_IN(FT_Get_Sfnt_Name_Count)
STAND_IN(FT_Get_Sfnt_Table)
STAND_IN(FT_Get_TrueType_Engine_Type)
STAND_IN(FT_Get_WinFNT_Header)
STAND_IN(FT_Library_SetLcdFilter)
STAND_IN(FT_Library_Version)
STAND_IN(FT_Load_Glyph)
STAND_IN(FT_Load_Sfnt_Table)
STAND_IN(FT_Matrix_Multiply)
STAND_IN(FT_MulDiv)
STAND_IN(FT_MulFix)
STAND_IN(FT_New_Face)
STAND_IN(FT_New_Memory_Face)
STAND_IN(FT_Outline_Embolden)
STAND_IN(FT_Outline_Get_Bitmap)
STAND_IN(FT_Outline_Get_CBox)
STAND_IN(FT_Outline_Transform)
STAND_IN(FT_Outline_Translate)
STAND_IN(FT_Property_Set)
STAND_IN(FT_Render_Glyph)
STAND_IN(FT_Set_Charmap)
STAND_IN(FT_Set_Pixel_Sizes)
STAND_IN(FT_Vector_Length)
STAND_IN(FT_Vector_Transform)
STAND_IN(FT_Vector_Unit)
