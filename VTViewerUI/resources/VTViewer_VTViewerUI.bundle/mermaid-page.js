'use strict';
// The diagram page: draws Mermaid sources handed over by the application and answers through the
// "mermaidRenderer" channel object with mermaidReady, renderComplete, renderError and pngExportData.
(function () {
    const ZOOM_STEP = 1.2;
    const MIN_ZOOM = 0.2;
    const MAX_ZOOM = 5;
    const EXPORT_SCALE = 2;
    const EXPORT_BACKGROUND = '#000000';

    let bridge = null;
    let renderCount = 0;
    let queue = Promise.resolve();
    const view = { scale: 1, x: 0, y: 0, panning: false };

    function post(message) {
        if (bridge) bridge.postMessage(message);
    }

    function stage() { return document.getElementById('stage'); }
    function viewport() { return document.getElementById('viewport'); }

    function applyView() {
        stage().style.transform = 'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.scale + ')';
    }

    function resetView() {
        view.scale = 1;
        view.x = 0;
        view.y = 0;
        applyView();
    }

    function describe(error) {
        if (error && typeof error.message === 'string' && error.message) return error.message;
        if (error && typeof error.str === 'string' && error.str) return error.str;
        return String(error);
    }

    async function draw(code, renderID) {
        const id = 'vt-diagram-' + (++renderCount);
        try {
            const result = await mermaid.render(id, code);
            // mermaid's output, already sanitised under securityLevel 'strict'
            stage().innerHTML = result.svg;
            resetView();
            post({ type: 'renderComplete', renderID: renderID });
        } catch (error) {
            stage().textContent = ''; // no stale drawing behind the application's error panel
            // mermaid may leave its scratch element behind after a failure
            for (const leftover of [document.getElementById(id), document.getElementById('d' + id)]) {
                if (leftover && !stage().contains(leftover)) leftover.remove();
            }
            post({ type: 'renderError', renderID: renderID, message: describe(error) });
        }
    }

    // Renders run one after another: mermaid keeps global state while it draws.
    window.renderMermaidDiagram = function (code, renderID) {
        queue = queue.then(() => draw(String(code), String(renderID)));
    };

    window.zoomIn = function () {
        view.scale = Math.min(MAX_ZOOM, view.scale * ZOOM_STEP);
        applyView();
    };

    window.zoomOut = function () {
        view.scale = Math.max(MIN_ZOOM, view.scale / ZOOM_STEP);
        applyView();
    };

    window.resetZoom = resetView;

    window.togglePan = function () {
        view.panning = !view.panning;
        viewport().classList.toggle('panning', view.panning);
        return view.panning;
    };

    window.currentView = function () {
        return { scale: view.scale, x: view.x, y: view.y, panning: view.panning };
    };

    window.prepareDiagramForExport = function () {
        const svg = stage().querySelector('svg');
        if (!svg) throw new Error('There is no diagram to export.');
        const box = svg.getBoundingClientRect();
        const width = Math.max(1, Math.ceil(box.width / view.scale));
        const height = Math.max(1, Math.ceil(box.height / view.scale));
        const copy = svg.cloneNode(true);
        copy.setAttribute('width', String(width));
        copy.setAttribute('height', String(height));
        copy.style.maxWidth = 'none';
        copy.style.maxHeight = 'none';
        const text = new XMLSerializer().serializeToString(copy);
        const image = new Image();
        image.onload = function () {
            const canvas = document.createElement('canvas');
            canvas.width = width * EXPORT_SCALE;
            canvas.height = height * EXPORT_SCALE;
            const context = canvas.getContext('2d');
            context.fillStyle = EXPORT_BACKGROUND;
            context.fillRect(0, 0, canvas.width, canvas.height);
            context.scale(EXPORT_SCALE, EXPORT_SCALE);
            context.drawImage(image, 0, 0, width, height);
            post({ type: 'pngExportData', base64: canvas.toDataURL('image/png') });
        };
        image.onerror = function () { console.error('The diagram could not be drawn for export.'); };
        let binary = '';
        for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
        image.src = 'data:image/svg+xml;base64,' + btoa(binary);
    };

    function setupPanning() {
        let start = null;
        const area = viewport();
        area.addEventListener('mousedown', function (event) {
            if (!view.panning || event.button !== 0) return;
            start = { x: event.clientX - view.x, y: event.clientY - view.y };
            area.classList.add('dragging');
            event.preventDefault();
        });
        window.addEventListener('mousemove', function (event) {
            if (!start) return;
            view.x = event.clientX - start.x;
            view.y = event.clientY - start.y;
            applyView();
        });
        window.addEventListener('mouseup', function () {
            start = null;
            area.classList.remove('dragging');
        });
    }

    function start() {
        mermaid.initialize({
            startOnLoad: false,
            securityLevel: 'strict',
            theme: 'dark',
            htmlLabels: false,
            flowchart: { htmlLabels: false },
            suppressErrorRendering: true,
            fontFamily: 'sans-serif',
        });
        setupPanning();
        new QWebChannel(qt.webChannelTransport, function (channel) {
            bridge = channel.objects.mermaidRenderer;
            post({ type: 'mermaidReady' });
        });
    }

    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
})();
