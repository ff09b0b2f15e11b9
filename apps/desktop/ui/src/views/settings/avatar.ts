// A chosen photo made into the account's avatar: at most 256 px on its longer side, JPEG at 0.88,
// as bare Base64.
export const AVATAR_MAX = 256;

export function avatarSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, AVATAR_MAX / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function toAvatarBase64(file: Blob): Promise<string> {
  const image = await createImageBitmap(file);
  try {
    const size = avatarSize(image.width, image.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("canvas unavailable");
    context.drawImage(image, 0, 0, size.width, size.height);
    const url = canvas.toDataURL("image/jpeg", 0.88);
    return url.slice(url.indexOf(",") + 1);
  } finally {
    image.close();
  }
}
