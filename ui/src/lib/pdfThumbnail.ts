// The first page of a PDF as a small PNG picture for a grid card: 256 CSS pixels wide at the
// device's pixel ratio. The worker script comes from the interface's own assets and pdf.js
// never evaluates code from the document.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { assetUrl } from './bridge';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export const PDF_THUMBNAIL_WIDTH = 256;

export async function renderFirstPage(path: string): Promise<string> {
  const task = pdfjs.getDocument({ url: assetUrl(path), isEvalSupported: false });
  try {
    const document = await task.promise;
    const page = await document.getPage(1);
    const unscaled = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: (PDF_THUMBNAIL_WIDTH / unscaled.width) * (window.devicePixelRatio || 1) });
    const canvas = window.document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, viewport }).promise;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('Failed to draw the PDF page');
    return URL.createObjectURL(blob);
  } finally {
    await task.destroy();
  }
}
